// Clients nobody here wrote, as processes against two simulated dongles:
// pkcs11-tool, p11tool and OpenSSL's PKCS #11 engine, with openssl as the
// independent computation.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "module_client.h"
#include "run_program.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vorn::testing {
namespace {

// A file that is missing or cannot be opened gives an empty string, so a client that wrote no
// output shows up as a failed comparison, not as an exception.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Nothing is added to the content, not even a final newline. The stream is closed on return, so a
// program started afterwards reads the complete file.
void Write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The two dongles live as long as the suite and keep their keys from test to test, while each test
// gets a fresh dir_. File names such as pub.der and cipher can therefore be reused, but whatever a
// test creates on a dongle is still there for the tests after it.
class Clients : public ::testing::Test {
protected:
    // XDG_DATA_HOME has to be set before the simulators start and before the library is asked for
    // serials, so that both see the temporary directory and not the user's own data.
    static void SetUpTestSuite() {
        data_ = new TempDir();
        setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
        sims_ = new SimProcesses();
        sims_->Start("left");
        sims_->Start("right");
        const std::vector<uint32_t> serials = DongleSerials();
        ASSERT_EQ(serials.size(), 2u);
        // The order is the library's, so left_ need not be the simulator started as "left". The
        // tests rely only on the two serials being different and staying the same.
        left_ = serials[0];
        right_ = serials[1];
    }
    static void TearDownTestSuite() {
        // The reverse of the set-up: the simulators go first, while their data directory still
        // exists.
        delete sims_;
        sims_ = nullptr;
        unsetenv("XDG_DATA_HOME");
        delete data_;
        data_ = nullptr;
    }

    // The clients work in dir_, which is why the tests pass them bare file names and then look for
    // the results under dir_.
    ProgramResult Run(std::vector<std::string> args) { return RunProgram(args, dir_.path()); }
    // Picks the token by its label and not by a slot number, so the order of the slots does not
    // matter. Serial 1234 gives the single argument "Vorn 1234".
    ProgramResult Tool(uint32_t serial, std::vector<std::string> args) {
        std::vector<std::string> all = {"pkcs11-tool", "--module", ModuleClient::Path(), "--token-label",
                                        "Vorn " + std::to_string(serial)};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all);
    }
    // Key pair 2 of the left dongle, made once by pkcs11-tool.
    ProgramResult& KeyPair2() {
        // A function's static is initialised on the first call only, so whichever test comes first
        // generates the pair and the others get the stored result. Any of them can thus run alone.
        // A failed generation is stored as well and not tried again, so each caller asserts the
        // exit code.
        static ProgramResult made = Tool(left_, {"--keypairgen", "--key-type", "rsa:1024", "--id", "02"});
        return made;
    }
    // A PKCS #11 URI cannot hold a plain space, so the label's space is written %20. Callers
    // append further parts such as ";id=%02".
    std::string LeftUri() const { return "pkcs11:token=Vorn%20" + std::to_string(left_); }

    static SimProcesses* sims_;
    static TempDir* data_;
    static uint32_t left_, right_;
    TempDir dir_;
};

SimProcesses* Clients::sims_ = nullptr;
TempDir* Clients::data_ = nullptr;
uint32_t Clients::left_ = 0;
uint32_t Clients::right_ = 0;

TEST_F(Clients, TwoDonglesAreTwoSlots) {
    const ProgramResult r = Run({"pkcs11-tool", "--module", ModuleClient::Path(), "-L"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (uint32_t serial : {left_, right_}) {
        EXPECT_NE(r.out.find("token label        : Vorn " + std::to_string(serial)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("serial num         : " + std::to_string(serial)), std::string::npos) << r.out;
    }
    // pkcs11-tool counts slots from 0, so this is the second one. The space after the number keeps
    // "Slot 10" from matching.
    EXPECT_NE(r.out.find("Slot 1 "), std::string::npos) << r.out;
    // The tokens must not ask for a login, since no test here passes a PIN to any client.
    EXPECT_EQ(r.out.find("login required"), std::string::npos) << r.out;
}

TEST_F(Clients, GeneratedKeyPairDecryptsForPkcs11ToolAndTheOpenSslEngine) {
    ASSERT_EQ(KeyPair2().exitCode, 0) << KeyPair2().out;
    const ProgramResult listed = Tool(left_, {"-O"});
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    EXPECT_NE(listed.out.find("Private Key Object; RSA"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Public Key Object; RSA 1024 bits"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("label:      key pair 2"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("ID:         02"), std::string::npos) << listed.out;
    // The other dongle has no key pair.
    const ProgramResult other = Tool(right_, {"-O"});
    // This holds only while no test has made a key pair on the right dongle. Those that do are
    // declared further down, and GoogleTest runs tests in the order of declaration unless told to
    // shuffle.
    EXPECT_EQ(other.out.find("Private Key Object"), std::string::npos) << other.out;

    // The public key leaves the token as DER and is turned into PEM, the form the pkeyutl call
    // below reads by default.
    ASSERT_EQ(Tool(left_, {"--read-object", "--type", "pubkey", "--id", "02", "-o", "pub.der"}).exitCode, 0);
    ASSERT_EQ(Run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "pub.der", "-out", "pub.pem"}).exitCode, 0);
    const std::string message = "a message for the dongle";
    Write(dir_ / "message", message);
    // openssl encrypts with nothing but the exported public key, so getting the message back
    // proves that this key and the private key on the dongle belong together. The default padding
    // of pkeyutl is PKCS #1 v1.5, the same as RSA-PKCS below. With a 1024-bit key it leaves room
    // for 128 - 11 = 117 bytes, and the message has 24.
    const ProgramResult encrypted =
        Run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-in", "message", "-out", "cipher"});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.out;

    const ProgramResult decrypted =
        Tool(left_, {"--decrypt", "-m", "RSA-PKCS", "--id", "02", "-i", "cipher", "-o", "plain"});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.out;
    EXPECT_EQ(Read(dir_ / "plain"), message);

    // The same ciphertext goes through a second client. env sets the module path for this one
    // process only, and the URI names the private key by its ID, the single byte 02 written as
    // %02.
    const ProgramResult engine =
        Run({"env", "PKCS11_MODULE_PATH=" + ModuleClient::Path(), "openssl", "pkeyutl", "-decrypt", "-engine",
             "pkcs11", "-keyform", "engine", "-inkey", LeftUri() + ";id=%02;type=private", "-in", "cipher", "-out",
             "engine-plain"});
    ASSERT_EQ(engine.exitCode, 0) << engine.out;
    EXPECT_EQ(Read(dir_ / "engine-plain"), message);
}

// The key is written through the module (C_CreateObject), then pkcs11-tool
// signs and openssl computes the same HMAC with the same key.
TEST_F(Clients, HmacSignatureMatchesOpenSslDgst) {
    // The key is printable text because openssl takes it below as part of a command line argument,
    // which could not carry a zero byte.
    const std::string key = "0123456789abcdefghijklmno";
    ASSERT_EQ(key.size(), 25u);
    {
        // The block ends the client's life before pkcs11-tool runs: its destructor calls
        // C_Finalize, so this process no longer has a session on the dongle.
        ModuleClient client;
        ASSERT_EQ(client.f()->C_Initialize(nullptr), CKR_OK);
        const CK_SESSION_HANDLE session = client.Open(client.SlotOfSerial(left_), true);
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
        // The template gives neither a label nor CKA_TOKEN, yet the key must outlast this session
        // and be found by pkcs11-tool as "HMAC key".
        std::vector<CK_ATTRIBUTE> attrs = {Attr(CKA_CLASS, secret), Attr(CKA_KEY_TYPE, generic),
                                           AttrBytes(CKA_VALUE, key.data(), key.size())};
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        ASSERT_EQ(client.f()->C_CreateObject(session, attrs.data(), attrs.size(), &handle), CKR_OK);
    }
    Write(dir_ / "data", "text signed by the dongle");
    const ProgramResult signed_ =
        Tool(left_, {"--sign", "-m", "SHA-1-HMAC", "--label", "HMAC key", "-i", "data", "-o", "signature"});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.out;
    const ProgramResult digest =
        Run({"openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt", "key:" + key, "-binary", "-out", "expected",
             "data"});
    ASSERT_EQ(digest.exitCode, 0) << digest.out;
    // A SHA-1 HMAC has 20 bytes. Checking the size first also rules out two missing files, which
    // would both read as empty and compare equal.
    EXPECT_EQ(Read(dir_ / "signature").size(), 20u);
    EXPECT_EQ(Read(dir_ / "signature"), Read(dir_ / "expected"));
}

TEST_F(Clients, P11toolListsTheObjectsWithTheirAttributes) {
    ASSERT_EQ(KeyPair2().exitCode, 0) << KeyPair2().out;
    const ProgramResult r = Run({"p11tool", "--provider", ModuleClient::Path(), "--list-all", LeftUri()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string serial = "serial=" + std::to_string(left_);
    // The strings are searched one at a time, so a failure names the one that is absent. The last
    // two are pieces of the URIs p11tool prints, where the label "key pair 2" appears as
    // key%20pair%202.
    for (const std::string& expected :
         {std::string("Type: Private key (RSA-1024)"), std::string("Type: Public key (RSA-1024)"),
          std::string("Label: key pair 2"), std::string("ID: 02"), std::string("Flags: CKA_SENSITIVE"),
          std::string("Label: HMAC key"), std::string("Label: TDES key"), std::string("Type: Data"),
          std::string("Label: data area 1"), std::string("Label: data area 2"), serial,
          std::string(";id=%02;object=key%20pair%202;type=private")}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    // Not extractable, and readable without a login: p11tool shows neither flag.
    EXPECT_EQ(r.out.find("CKA_EXTRACTABLE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CKA_PRIVATE"), std::string::npos) << r.out;

    // The right dongle holds no key pair.
    const ProgramResult keys = Run({"p11tool", "--provider", ModuleClient::Path(), "--list-all-privkeys",
                                    "pkcs11:token=Vorn%20" + std::to_string(right_)});
    // As in the pkcs11-tool listing above, this relies on running before the tests that generate
    // keys on the right dongle.
    EXPECT_EQ(keys.out.find("Private key"), std::string::npos) << keys.out;
}

// pkcs11-tool asks for no label or ID it cannot have: both stick, and the
// key pair is found by them.
TEST_F(Clients, KeyPairWithAnIdAndALabelOfItsOwnDecrypts) {
    // The ID is given in hex, so a1b2 is two bytes. The pair goes to the right dongle, away from
    // key pair 2 on the left one that other tests look for.
    const ProgramResult made =
        Tool(right_, {"--keypairgen", "--key-type", "rsa:1024", "--id", "a1b2", "--label", "mykey"});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const ProgramResult listed = Tool(right_, {"-O"});
    EXPECT_NE(listed.out.find("label:      mykey"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("ID:         a1b2"), std::string::npos) << listed.out;
    // From here on the pair is addressed by its own ID alone, both for exporting the public key
    // and for decrypting, so an ID that was shown but not usable would fail here.
    ASSERT_EQ(Tool(right_, {"--read-object", "--type", "pubkey", "--id", "a1b2", "-o", "pub.der"}).exitCode, 0);
    ASSERT_EQ(Run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "pub.der", "-out", "pub.pem"}).exitCode, 0);
    Write(dir_ / "message", "for the key called mykey");
    ASSERT_EQ(Run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-in", "message", "-out", "cipher"})
                  .exitCode,
              0);
    const ProgramResult decrypted =
        Tool(right_, {"--decrypt", "-m", "RSA-PKCS", "--id", "a1b2", "-i", "cipher", "-o", "plain"});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.out;
    EXPECT_EQ(Read(dir_ / "plain"), "for the key called mykey");
}

// S/MIME to a dongle key pair: a certificate signed by a test CA, written to
// the token, found by OpenSSL's engine and by NSS through it.
TEST_F(Clients, SmimeMessageDecryptsThroughTheOpenSslEngineAndNss) {
    ProgramResult r = Tool(right_, {"--keypairgen", "--key-type", "rsa:1024", "--id", "c0de", "--label", "mail key"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(Tool(right_, {"--read-object", "--type", "pubkey", "--id", "c0de", "-o", "mail.der"}).exitCode, 0);
    ASSERT_EQ(Run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "mail.der", "-out", "mail.pem"}).exitCode, 0);
    // The extensions make the certificate fit for its use: keyEncipherment lets a sender wrap the
    // message key with its RSA key, and emailProtection marks it for S/MIME.
    Write(dir_ / "ext.cnf", "keyUsage=keyEncipherment\nextendedKeyUsage=emailProtection\n"
                            "subjectAltName=email:user@example.org\n");
    // The order matters, since each step reads files of earlier ones: the CA, the request, the
    // certificate signed by the CA, and its DER form for the token. A request is signed with its
    // own private key, so a throwaway key signs it and -force_pubkey then puts mail.pem in its
    // place. The failure message prints step[1] and step[2], so every step needs at least three
    // words.
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj",
              "/CN=Test CA", "-days", "2"},
             // A request from a throwaway key; the certificate carries the dongle's key.
             {"openssl", "req", "-new", "-newkey", "rsa:1024", "-nodes", "-keyout", "throwaway.key", "-subj",
              "/CN=Dongle User/emailAddress=user@example.org", "-out", "user.csr"},
             {"openssl", "x509", "-req", "-in", "user.csr", "-force_pubkey", "mail.pem", "-CA", "ca.pem", "-CAkey",
              "ca.key", "-set_serial", "4660", "-days", "2", "-extfile", "ext.cnf", "-out", "user.pem"},
             {"openssl", "x509", "-in", "user.pem", "-outform", "DER", "-out", "user.der"}}) {
        r = Run(step);
        ASSERT_EQ(r.exitCode, 0) << step[1] << " " << step[2] << "\n" << r.out;
    }
    // The certificate gets the ID of the key pair, c0de, because a matching ID is how NSS pairs a
    // certificate on a token with its private key.
    r = Tool(right_, {"--write-object", "user.der", "--type", "cert", "--id", "c0de", "--label", "mycert"});
    ASSERT_EQ(r.exitCode, 0) << r.out;

    const std::string message = "an S/MIME message only the dongle can read\n";
    Write(dir_ / "message.txt", message);
    // -binary keeps openssl from converting line ends, so the decrypted text can be compared byte
    // for byte. The DER output serves both readers below, openssl and cmsutil.
    r = Run({"openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", "message.txt", "-outform", "DER", "-out", "message.p7m",
             "user.pem"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // In the URI the ID is written byte by byte, so c0de becomes %c0%de.
    r = Run({"env", "PKCS11_MODULE_PATH=" + ModuleClient::Path(), "openssl", "cms", "-decrypt", "-inform", "DER", "-in",
             "message.p7m", "-recip", "user.pem", "-engine", "pkcs11", "-keyform", "engine", "-inkey",
             "pkcs11:token=Vorn%20" + std::to_string(right_) + ";id=%c0%de;type=private", "-out", "openssl-plain.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Read(dir_ / "openssl-plain.txt"), message);

    // NSS finds the key through the certificate on the token.
    const std::string db = "sql:" + dir_ / "nss";
    // certutil -N creates the database files but needs the directory to be there.
    ASSERT_EQ(mkdir((dir_ / "nss").c_str(), 0700), 0);
    ASSERT_EQ(Run({"certutil", "-N", "-d", db, "--empty-password"}).exitCode, 0);
    // -force skips the question modutil would otherwise ask, which nobody could answer here.
    r = Run({"modutil", "-dbdir", db, "-add", "vorn", "-libfile", ModuleClient::Path(), "-force"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string token = "Vorn " + std::to_string(right_);
    r = Run({"certutil", "-L", "-d", db, "-h", token});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // NSS names a certificate on a token by the token's label, a colon and the certificate's
    // label.
    EXPECT_NE(r.out.find(token + ":mycert"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("u,u,u"), std::string::npos) << r.out;  // a certificate with its private key
    r = Run({"modutil", "-dbdir", db, "-list", "vorn"});
    EXPECT_NE(r.out.find("User Pin: Initialized"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Login Type: Public (no login required)"), std::string::npos) << r.out;
    // No key is named here: NSS takes the recipient from the message, finds the matching
    // certificate on the token and through it the private key.
    r = Run({"cmsutil", "-D", "-d", db, "-i", "message.p7m", "-o", "nss-plain.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Read(dir_ / "nss-plain.txt"), message);
}

TEST_F(Clients, P11toolGeneratesAKeyWithItsLabel) {
    ProgramResult r = Run({"p11tool", "--provider", ModuleClient::Path(), "--generate-privkey", "rsa", "--bits", "1024",
                           "--label", "X", LeftUri()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Run({"p11tool", "--provider", ModuleClient::Path(), "--list-privkeys", LeftUri()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // The newline makes the label exactly "X"; a longer one beginning with X would not match.
    EXPECT_NE(r.out.find("Label: X\n"), std::string::npos) << r.out;
    r = Run({"p11tool", "--provider", ModuleClient::Path(), "--list-tokens"});
    EXPECT_EQ(r.out.find("uninitialized"), std::string::npos) << r.out;
}

// Listing every object and attribute reads the dongle and never writes to it.
TEST_F(Clients, ListingObjectsSendsNoWrite) {
    // The pair has to exist before the traced run. Generating it writes to the dongle, and the
    // trace below must show only the listing.
    ASSERT_EQ(KeyPair2().exitCode, 0) << KeyPair2().out;
    // Tool() cannot be used, because env and the variable must stand before the program's name.
    const ProgramResult r =
        Run({"env", "VORN_DEBUG=1", "pkcs11-tool", "--module", ModuleClient::Path(), "--token-label",
             "Vorn " + std::to_string(left_), "-O"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("GetRsaPublicKey"), std::string::npos) << r.out;  // the trace is there
    // The two absences mean something only together with the check above, since an empty trace
    // would satisfy them too.
    EXPECT_EQ(r.out.find("Write"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Lock"), std::string::npos) << r.out;
}

TEST_F(Clients, Pkcs11ToolForkTestPasses) {
    const ProgramResult r = Run({"pkcs11-tool", "--module", ModuleClient::Path(), "--test-fork"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
}

// p11-kit reads the module's file from a private configuration directory.
// It skips the user's configuration for root, so as root it runs as nobody.
TEST_F(Clients, P11KitFindsTheModuleByItsFile) {
    const std::string home = dir_ / "home";
    const std::string modules = home + "/.config/pkcs11/modules";
    ASSERT_EQ(std::system(("mkdir -p '" + modules + "'").c_str()), 0);
    // p11-kit names a module after its configuration file, so vorn.module is what makes "vorn:"
    // appear in the output.
    Write(modules + "/vorn.module", Read(VORN_P11KIT_TEST_FILE));
    const bool root = getuid() == 0;
    if (root) {
        // Comes after the last file is written, so that everything p11-kit has to read belongs to
        // the user it will run as.
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir_.path() + "'").c_str()), 0);
    }
    const std::string log = dir_ / "p11-kit.log";
    // Forks by hand and not through Run(), because the user and HOME have to change between fork
    // and exec, in the child alone.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The log is opened before the user changes; the descriptors stay valid afterwards.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit status 126 means the child could not be prepared, 127 that p11-kit could not be
        // started. _exit leaves out the exit handlers and the buffered output copied from the test
        // process.
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        setenv("HOME", home.c_str(), 1);
        // If set, XDG_CONFIG_HOME would take the place of HOME/.config and p11-kit would look
        // elsewhere.
        unsetenv("XDG_CONFIG_HOME");
        PrepareClientEnvironment();
        execlp("p11-kit", "p11-kit", "list-modules", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // Waiting first makes sure the log is complete when it is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string out = Read(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("vorn: " + ModuleClient::Path()), std::string::npos) << out;
    // The description comes from the module itself, so p11-kit has loaded and initialised it and
    // not merely read its configuration.
    EXPECT_NE(out.find("library-description: Vorn dongle PKCS #11 module"), std::string::npos) << out;
}

} // namespace
} // namespace vorn::testing
