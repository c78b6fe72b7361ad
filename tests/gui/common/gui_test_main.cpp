// main() of the GUI tests: the offscreen platform unless another one is asked
// for, a private runtime directory (so that the single-instance guard and
// the simulator sockets of these tests meet no other program), one
// QApplication for every test.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-gui-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) { // mode 0700
        return 2;
    }
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(pattern));

    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
