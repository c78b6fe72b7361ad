// The installed program as a process against a vorn-dongle-sim process, both
// in a private runtime directory: the scripted screenshot run finds the
// simulated dongle, writes both screenshots and ends with 0; without a dongle
// it reports the connect message; a second copy shows its message and ends
// with 0 while the first runs.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "app/single_instance.h"

namespace vorn::testing {
namespace {

constexpr int kWaitMs = 120000; // a bound against hangs only; no result depends on it

QProcessEnvironment EnvironmentFor(const QString& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    return environment;
}

struct DemoRun {
    int exitCode = -1;
    QString out;
    QString err;
};

DemoRun RunDemo(const QString& runtimeDir, const QString& screenshots, bool debug = false) {
    QProcess demo;
    QProcessEnvironment environment = EnvironmentFor(runtimeDir);
    if (debug) environment.insert(QStringLiteral("VORN_DEBUG"), QStringLiteral("1"));
    else environment.remove(QStringLiteral("VORN_DEBUG"));
    demo.setProcessEnvironment(environment);
    demo.start(QStringLiteral(VORN_DEMO_PATH), {QStringLiteral("--screenshots"), screenshots});
    DemoRun run;
    if (!demo.waitForStarted(kWaitMs) || !demo.waitForFinished(kWaitMs)) {
        demo.kill();
        demo.waitForFinished();
        run.err = QStringLiteral("did not finish");
        return run;
    }
    run.exitCode = demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1;
    run.out = QString::fromUtf8(demo.readAllStandardOutput());
    run.err = QString::fromUtf8(demo.readAllStandardError());
    return run;
}

QStringList Messages(const DemoRun& run) {
    QStringList messages;
    for (const QString& line : run.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("message: "))) {
            messages << line.mid(9);
        }
    }
    return messages;
}

QString Field(const DemoRun& run, const QString& name) {
    const QRegularExpression pattern(QStringLiteral("^%1: (.*)$").arg(name), QRegularExpression::MultilineOption);
    return pattern.match(run.out).captured(1);
}

// A private runtime directory (mode 0700) for one test.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ASSERT_TRUE(QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(work_.isValid());
    }
    void TearDown() override {
        if (sim_.state() != QProcess::NotRunning) {
            sim_.terminate(); // SIGTERM: it removes its socket
            if (!sim_.waitForFinished(kWaitMs)) {
                sim_.kill();
                sim_.waitForFinished();
            }
        }
    }

    // Starts a simulated dongle and waits for its socket.
    void StartSimulator(const QStringList& options = {}) {
        sim_.setProcessEnvironment(EnvironmentFor(runtime_.path()));
        sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim_.start(QStringLiteral(VORN_SIM_PATH),
                   QStringList{QStringLiteral("--state"), work_.filePath(QStringLiteral("dongle.state"))} + options);
        ASSERT_TRUE(sim_.waitForStarted(kWaitMs));
        const QString socket = QDir(runtime_.path()).filePath(QStringLiteral("vorn-sim/dongle.hid"));
        for (int i = 0; i < kWaitMs / 10 && !QFileInfo(socket).exists(); ++i) {
            ASSERT_EQ(sim_.state(), QProcess::Running) << "the simulator ended";
            QThread::msleep(10);
        }
        ASSERT_TRUE(QFileInfo(socket).exists());
    }

    QString Shots() const { return work_.filePath(QStringLiteral("shots")); }

    QTemporaryDir runtime_;
    QTemporaryDir work_;
    QProcess sim_;
};

TEST_F(ProcessTest, ScreenshotRunReadsTheSimulatedDongleAndWritesBothPages) {
    StartSimulator();
    const DemoRun run = RunDemo(runtime_.path(), Shots());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(Messages(run).isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-?[1-9][0-9]*$")).match(Field(run, "SerNo")).hasMatch())
        << run.out.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(Field(run, "GUSN")).hasMatch());
    EXPECT_EQ(Field(run, "MemSize"), QStringLiteral("256"));
    EXPECT_EQ(Field(run, "MemSize2"), QStringLiteral("1024"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4} UTC$"))
                    .match(Field(run, "time"))
                    .hasMatch())
        << Field(run, "time").toStdString();
    for (const char* name : {"basic.png", "extended.png"}) {
        const QString path = QDir(Shots()).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(run.out.contains(QStringLiteral("screenshot: ") + path)) << run.out.toStdString();
        const QImage image(path);
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_GT(image.width(), 300);
    }
}

// VORN_DEBUG=1, as the demo's manual says, traces the window's exchanges on
// standard error; without it nothing is traced.
TEST_F(ProcessTest, DebugVariableTracesTheExchangesOfTheWindow) {
    StartSimulator();
    const DemoRun traced = RunDemo(runtime_.path(), Shots(), true);
    ASSERT_EQ(traced.exitCode, 0) << traced.err.toStdString();
    EXPECT_TRUE(traced.err.contains(QStringLiteral("vorn: "))) << traced.err.toStdString();
    EXPECT_TRUE(traced.err.contains(QStringLiteral("GetSerialNo"))) << traced.err.toStdString();
    const DemoRun quiet = RunDemo(runtime_.path(), Shots());
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err.toStdString();
    EXPECT_FALSE(quiet.err.contains(QStringLiteral("GetSerialNo"))) << quiet.err.toStdString();
}

// A dongle whose card refuses every program request (card state 2, API code
// -56): the device information shows the code in its fields, the clock shows
// its error box with the code, and the run still ends with 0.
TEST_F(ProcessTest, ARefusingCardShowsItsCodeInTheFieldsAndTheClockBox) {
    StartSimulator({QStringLiteral("--card-state"), QStringLiteral("0xC0")});
    const DemoRun run = RunDemo(runtime_.path(), Shots());
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Field(run, "SerNo"), QStringLiteral("-56"));
    EXPECT_EQ(Field(run, "MemSize"), QStringLiteral("-56"));
    EXPECT_EQ(Field(run, "MemSize2"), QStringLiteral("-56"));
    EXPECT_EQ(Messages(run), QStringList({QStringLiteral("リアルタイムクロック時間取得エラー : -56")}));
    EXPECT_EQ(Field(run, "time"), QString());
}

TEST_F(ProcessTest, WithoutADongleEachButtonAsksForOneAndTheRunStillEndsWithZero) {
    const DemoRun run = RunDemo(runtime_.path(), Shots());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Messages(run), QStringList({QStringLiteral("Vornを接続してください"), QStringLiteral("Vornを接続してください")}));
    EXPECT_EQ(Field(run, "SerNo"), QString());
}

TEST_F(ProcessTest, ASecondCopyShowsTheMessageAndEndsWithZero) {
    // This test process is the first copy: it holds the guard of the same runtime directory.
    const QByteArray ownRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    app::SingleInstanceGuard first;
    const app::InstanceGuardResult taken = first.Acquire();
    qputenv("XDG_RUNTIME_DIR", ownRuntimeDir);
    ASSERT_EQ(taken, app::InstanceGuardResult::kAcquired);
    const DemoRun run = RunDemo(runtime_.path(), Shots());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(Messages(run), QStringList{QStringLiteral("別のインスタンスが起動中です")});
    EXPECT_FALSE(QFileInfo::exists(QDir(Shots()).filePath(QStringLiteral("basic.png"))));
}

TEST_F(ProcessTest, UnknownArgumentsAreRefusedWithUsage) {
    QProcess demo;
    demo.setProcessEnvironment(EnvironmentFor(runtime_.path()));
    demo.start(QStringLiteral(VORN_DEMO_PATH), {QStringLiteral("--bogus")});
    ASSERT_TRUE(demo.waitForFinished(kWaitMs));
    EXPECT_EQ(demo.exitCode(), 2);
    EXPECT_TRUE(demo.readAllStandardError().contains("Usage: vorn-dongle-demo"));
}

// Help, version and usage errors need no display: with neither an X
// display, a Wayland display nor a Qt platform named the program still
// answers them (Qt aborts a program that creates its application object
// there). Qt's own options, with one dash, are left to Qt.
TEST_F(ProcessTest, HelpVersionAndUsageErrorsAnswerWithoutADisplay) {
    QProcessEnvironment environment = EnvironmentFor(runtime_.path());
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out; // the whole standard output, or its start for usage
        bool usageOnError;
    } cases[] = {
        {{QStringLiteral("--version")}, 0, "vorn-dongle-demo " VORN_EXPECTED_VERSION "\n", false},
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")}, 0,
         "vorn-dongle-demo " VORN_EXPECTED_VERSION "\n", false},
        {{QStringLiteral("--help")}, 0, "Usage: vorn-dongle-demo", false},
        {{QStringLiteral("-h"), QStringLiteral("--bogus")}, 0, "Usage: vorn-dongle-demo", false},
        {{QStringLiteral("--bogus")}, 2, "", true},
        {{QStringLiteral("--screenshots")}, 2, "", true},
        {{QStringLiteral("--screenshots=")}, 2, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.start(QStringLiteral(VORN_DEMO_PATH), c.arguments);
        ASSERT_TRUE(demo.waitForFinished(kWaitMs));
        EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(demo.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(demo.readAllStandardOutput());
        const QString err = QString::fromUtf8(demo.readAllStandardError());
        if (c.out[0] == '\0') {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        } else if (QString::fromUtf8(c.out).endsWith(QLatin1Char('\n'))) {
            EXPECT_EQ(out, QString::fromUtf8(c.out));
        } else {
            EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.out))) << out.toStdString();
        }
        EXPECT_EQ(err.contains(QStringLiteral("Usage: vorn-dongle-demo")), c.usageOnError) << err.toStdString();
    }
}

// Without a display and without a platform named, the window is not tried
// (Qt would abort): the program says why and ends with 1. (With
// QT_QPA_PLATFORM named, as in the other tests here, the window opens.)
TEST_F(ProcessTest, WithoutADisplayTheProgramSaysWhyInsteadOfAborting) {
    QProcessEnvironment environment = EnvironmentFor(runtime_.path());
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--screenshots"), Shots()}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.start(QStringLiteral(VORN_DEMO_PATH), arguments);
        ASSERT_TRUE(demo.waitForFinished(kWaitMs));
        EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(demo.exitCode(), 1);
        EXPECT_TRUE(demo.readAllStandardError().contains("no display to open the window on"));
        EXPECT_FALSE(QFileInfo::exists(QDir(Shots()).filePath(QStringLiteral("basic.png"))));
    }
}

} // namespace
} // namespace vorn::testing
