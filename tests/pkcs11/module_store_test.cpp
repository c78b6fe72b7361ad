// Labels, IDs and certificates in the per-user store: they stick, they go
// with the key they were given to, and a store that others could change is
// not used.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "library_access.h"
#include "module_fixture.h"
#include "oracle.h"

namespace vorn::testing {
namespace {

// The tests write labels, IDs and certificates through the module, then read them back through
// other objects, other sessions or a restarted module, and look at the store file itself. Key
// pairs come from Generate and are noted in made_, so that TearDown can free their places on the
// dongle. Helpers turn the file and attribute bytes into strings for comparison. Where the store
// no longer fits the key or may not be used, the module must fall back to default labels and IDs
// built from the pair number.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A test that generates a key pair must add its private handle to made_, or the pair stays on the
// dongle after the test.
class ModuleStore : public ModuleTest {
protected:
    // A new key pair with these template attributes; both handles.
    CK_RV Generate(std::vector<CK_ATTRIBUTE> pub, std::vector<CK_ATTRIBUTE> priv, CK_OBJECT_HANDLE* pubKey,
                   CK_OBJECT_HANDLE* privKey) {
        // The attribute points at its value, so the size lives in a member that outlasts the call.
        // The templates are taken by value and can be extended without touching the caller's.
        pub.push_back(Attr(CKA_MODULUS_BITS, bits_));
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        return f()->C_GenerateKeyPair(session_, &mechanism, pub.data(), pub.size(), priv.data(), priv.size(), pubKey,
                                      privKey);
    }
    // The key-pair slot (1..3) behind a key object's handle.
    static int PairOf(CK_OBJECT_HANDLE handle) { return static_cast<int>((handle - 1) % 256 % 3) + 1; }
    // Makes room: destroys the key pairs these tests made.
    void TearDown() override {
        // This must come before the base class's TearDown, while the session is still in use.
        // Destroying through the private handle is enough for the pair.
        for (CK_OBJECT_HANDLE handle : made_) f()->C_DestroyObject(session_, handle);
        ModuleTest::TearDown();
    }
    CK_ULONG bits_ = 1024;
    std::vector<CK_OBJECT_HANDLE> made_;
};

TEST_F(ModuleStore, LabelsAndIdsOfAnyLengthStickToTheirKeyPair) {
    // 300 characters would not fit a length kept in one byte.
    const std::string label(300, 'L');
    const Bytes id(40, 0xA7);
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(Generate({AttrBytes(CKA_LABEL, label.data(), label.size()), AttrBytes(CKA_ID, id.data(), id.size())},
                       {AttrBytes(CKA_LABEL, label.data(), label.size()), AttrBytes(CKA_ID, id.data(), id.size())},
                       &pub, &priv),
              CKR_OK);
    made_.push_back(priv);
    // The label is read from the private key and the ID from the public one, so both halves of the
    // template are checked.
    EXPECT_EQ(Text(client_->Attribute(session_, priv, CKA_LABEL)), label);
    EXPECT_EQ(client_->Attribute(session_, pub, CKA_ID), id);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    // The public key carries the same ID, so the class in the template is what narrows the result
    // to one handle.
    EXPECT_EQ(client_->Find(session_, {Attr(CKA_CLASS, privateClass), AttrBytes(CKA_ID, id.data(), id.size())}),
              std::vector<CK_OBJECT_HANDLE>{priv});
    // Another key pair may not show the same ID.
    CK_OBJECT_HANDLE a = 0, b = 0;
    // The call is refused, so there is no new pair to add to made_.
    EXPECT_EQ(Generate({AttrBytes(CKA_ID, id.data(), id.size())}, {}, &a, &b), CKR_ATTRIBUTE_VALUE_INVALID);

    // Renamed through either object, both show it; a read-only session may not.
    const std::string renamed = "renamed key";
    const Bytes newId = {0xa1, 0xb2, 0xc3};
    std::vector<CK_ATTRIBUTE> change = {AttrBytes(CKA_LABEL, renamed.data(), renamed.size()),
                                        AttrBytes(CKA_ID, newId.data(), newId.size())};
    const CK_SESSION_HANDLE readOnly = client_->Open(slot_, false);
    // The same template is refused here and accepted on the next line; the session is the sole
    // difference.
    EXPECT_EQ(f()->C_SetAttributeValue(readOnly, pub, change.data(), change.size()), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(f()->C_SetAttributeValue(session_, pub, change.data(), change.size()), CKR_OK);
    // The change went in through the public key on one session and is read from the private key on
    // another that was already open.
    EXPECT_EQ(Text(client_->Attribute(readOnly, priv, CKA_LABEL)), renamed);
    EXPECT_EQ(client_->Attribute(readOnly, priv, CKA_ID), newId);

    // A module started afresh reads them back; the store is the user's alone.
    client_.reset();
    client_ = std::make_unique<ModuleClient>();
    ASSERT_EQ(f()->C_Initialize(nullptr), CKR_OK);
    // Slot and session belonged to the old client and are fetched again, also for TearDown. The
    // object handles are not: priv and pub must name the same keys after a restart.
    slot_ = client_->SlotOfSerial(serial_);
    session_ = client_->Open(slot_, true);
    EXPECT_EQ(Text(client_->Attribute(session_, priv, CKA_LABEL)), renamed);
    EXPECT_EQ(client_->Attribute(session_, pub, CKA_ID), newId);
    struct stat info {};
    ASSERT_EQ(stat(StoreFile().c_str(), &info), 0);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((*data_ / "vorn/pkcs11").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Another program writes a new key into the slot: the old label would lie.
TEST_F(ModuleStore, AKeyPairReplacedElsewhereShowsTheDefaultsAgain) {
    const std::string label = "soon stale";
    const Bytes id = {0x51, 0x52};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(Generate({AttrBytes(CKA_LABEL, label.data(), label.size()), AttrBytes(CKA_ID, id.data(), id.size())},
                       {}, &pub, &priv),
              CKR_OK);
    made_.push_back(priv);
    // The pair number follows from the handle: a handle of 5 would give (5 - 1) % 256 % 3 + 1 = 2.
    const int pair = PairOf(priv);
    // The new key is made through the dongle library, not the module, so the module has to notice
    // the change by itself.
    ASSERT_TRUE(WithDongle(serial_, [&](vorn_dev* d) { return vorn_dev_rsa_generate(d, pair) == VORN_OK; }));
    // The handles stay valid although the key behind them is new. For pair 2 the defaults would be
    // the label "key pair 2" and the single ID byte 2.
    EXPECT_EQ(Text(client_->Attribute(session_, priv, CKA_LABEL)), "key pair " + std::to_string(pair));
    EXPECT_EQ(client_->Attribute(session_, pub, CKA_ID), Bytes{static_cast<uint8_t>(pair)});
}

TEST_F(ModuleStore, CertificatesAreKeptWithTheirIdAndDestroyed) {
    const RsaKey key = MakeRsaKey();
    const Certificate cert = MakeCertificate(key.pkey.get(), "Dongle User");
    ASSERT_FALSE(cert.der.empty());
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    const Bytes id = {0xa1, 0xb2};
    const std::string label = "my certificate";
    std::vector<CK_ATTRIBUTE> attrs = {Attr(CKA_CLASS, certClass), Attr(CKA_CERTIFICATE_TYPE, x509),
                                       AttrBytes(CKA_VALUE, cert.der.data(), cert.der.size()),
                                       AttrBytes(CKA_ID, id.data(), id.size()),
                                       AttrBytes(CKA_LABEL, label.data(), label.size()),
                                       AttrBytes(CKA_SUBJECT, cert.subject.data(), cert.subject.size())};
    const CK_SESSION_HANDLE readOnly = client_->Open(slot_, false);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // The same template is used for both calls, so the refusal can come from the read-only session
    // alone.
    EXPECT_EQ(f()->C_CreateObject(readOnly, attrs.data(), attrs.size(), &handle), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(f()->C_CreateObject(session_, attrs.data(), attrs.size(), &handle), CKR_OK);

    EXPECT_EQ(client_->Find(readOnly, {Attr(CKA_CLASS, certClass), AttrBytes(CKA_ID, id.data(), id.size())}),
              std::vector<CK_OBJECT_HANDLE>{handle});
    EXPECT_EQ(client_->Attribute(readOnly, handle, CKA_VALUE), cert.der);
    EXPECT_EQ(client_->Attribute(readOnly, handle, CKA_SUBJECT), cert.subject);
    // Issuer and serial number were not in the template, so the module has to take them from the
    // certificate's DER bytes.
    EXPECT_EQ(client_->Attribute(readOnly, handle, CKA_ISSUER), cert.issuer);
    EXPECT_EQ(client_->Attribute(readOnly, handle, CKA_SERIAL_NUMBER), cert.serial);
    EXPECT_EQ(Text(client_->Attribute(readOnly, handle, CKA_LABEL)), label);
    EXPECT_EQ(client_->Bool(readOnly, handle, CKA_PRIVATE), CK_FALSE);

    // What the module refuses, and leaves no object for.
    const Bytes cut(cert.der.begin(), cert.der.end() - 1);
    // Same key but another name: the certificate itself is well formed, and just the subject given
    // beside it disagrees.
    const Bytes otherSubject = MakeCertificate(key.pkey.get(), "Someone Else").subject;
    CK_BBOOL yes = CK_TRUE;
    struct Case {
        const char* what;
        std::vector<CK_ATTRIBUTE> attrs;
        CK_RV expected;
    } cases[] = {
        {"a cut certificate",
         {Attr(CKA_CLASS, certClass), Attr(CKA_CERTIFICATE_TYPE, x509), AttrBytes(CKA_VALUE, cut.data(), cut.size())},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"a subject it does not have",
         {Attr(CKA_CLASS, certClass), Attr(CKA_CERTIFICATE_TYPE, x509),
          AttrBytes(CKA_VALUE, cert.der.data(), cert.der.size()),
          AttrBytes(CKA_SUBJECT, otherSubject.data(), otherSubject.size())},
         CKR_TEMPLATE_INCONSISTENT},
        {"no type", {Attr(CKA_CLASS, certClass), AttrBytes(CKA_VALUE, cert.der.data(), cert.der.size())},
         CKR_TEMPLATE_INCOMPLETE},
        {"trusted", {Attr(CKA_CLASS, certClass), Attr(CKA_CERTIFICATE_TYPE, x509), Attr(CKA_TRUSTED, yes),
                     AttrBytes(CKA_VALUE, cert.der.data(), cert.der.size())},
         CKR_ATTRIBUTE_READ_ONLY},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CK_OBJECT_HANDLE refused = CK_INVALID_HANDLE;
        EXPECT_EQ(f()->C_CreateObject(session_, c.attrs.data(), c.attrs.size(), &refused), c.expected);
    }
    // The one certificate left is the one created above, so no refused case stored anything.
    EXPECT_EQ(client_->Find(readOnly, {Attr(CKA_CLASS, certClass)}).size(), 1u);

    EXPECT_EQ(f()->C_DestroyObject(readOnly, handle), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(f()->C_DestroyObject(session_, handle), CKR_OK);
    EXPECT_TRUE(client_->Find(readOnly, {Attr(CKA_CLASS, certClass)}).empty());
    CK_RV rv = CKR_OK;
    // After the destroy, the handle itself must be refused, not merely absent from searches.
    client_->Attribute(readOnly, handle, CKA_VALUE, &rv);
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
}

// A store another user could have changed is neither believed nor written;
// a file that does not parse is left as it is.
TEST_F(ModuleStore, AStoreOthersCouldChangeIsNotUsed) {
    const std::string label = "kept";
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    // The label differs from the default, so the checks below can tell a store that is read from
    // one that is ignored.
    ASSERT_EQ(Generate({AttrBytes(CKA_LABEL, label.data(), label.size())}, {}, &pub, &priv), CKR_OK);
    made_.push_back(priv);
    const std::string defaultLabel = "key pair " + std::to_string(PairOf(priv));
    const std::string dir = *data_ / "vorn/pkcs11";
    // The intact content, which the parse case writes back when it mends the file.
    const std::string good = ReadFile(StoreFile());
    const std::string other = "other";
    CK_ATTRIBUTE rename = AttrBytes(CKA_LABEL, other.data(), other.size());

    struct Case {
        const char* what;
        // Each spoil has a mend that restores the earlier state, so the cases do not affect one
        // another. Truncating the existing file keeps its mode, so that case fails on content
        // alone, and the temporary stream closes at the end of its statement, before the module
        // reads.
        std::function<void()> spoil, mend;
    } cases[] = {
        {"file readable by others", [&] { chmod(StoreFile().c_str(), 0644); },
         [&] { chmod(StoreFile().c_str(), 0600); }},
        {"directory open to the group", [&] { chmod(dir.c_str(), 0770); }, [&] { chmod(dir.c_str(), 0700); }},
        {"file that does not parse",
         [&] { std::ofstream(StoreFile(), std::ios::trunc) << "vorn-pkcs11-store 1\npair 9 zz\n"; },
         [&] { std::ofstream(StoreFile(), std::ios::trunc) << good; }},
        {"file owned by another user", [&] { ASSERT_EQ(chown(StoreFile().c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(chown(StoreFile().c_str(), getuid(), getgid()), 0); }},
    };
    for (Case& c : cases) {
        // Giving a file to another user takes root, so the case is skipped for everyone else.
        if (std::string(c.what) == "file owned by another user" && getuid() != 0) continue;  // needs root
        SCOPED_TRACE(c.what);
        c.spoil();
        // Taken after the spoiling, because one case changes the content: the refused rename must
        // leave these exact bytes.
        const std::string spoiled = ReadFile(StoreFile());
        // Reading does not fail on a store that is not used; it shows the default label, while the
        // write on the next line reports an error.
        EXPECT_EQ(Text(client_->Attribute(session_, priv, CKA_LABEL)), defaultLabel);
        EXPECT_EQ(f()->C_SetAttributeValue(session_, priv, &rename, 1), CKR_FUNCTION_FAILED);
        EXPECT_EQ(ReadFile(StoreFile()), spoiled);
        c.mend();
        // The stored label returns in the same session without a restart, and it is the old one,
        // so the refused rename left no trace.
        EXPECT_EQ(Text(client_->Attribute(session_, priv, CKA_LABEL)), label);
    }
}

} // namespace
} // namespace vorn::testing
