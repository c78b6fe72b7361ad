// Fuzz target: libvorn 2's public functions over an in-process simulated
// dongle whose key pair 1 holds a key. Input: a setup byte (bit 0: a profile
// file's text follows, up to a NUL; bit 1: the context takes that profile;
// bit 2: the dongle is of the driver kind; bit 3: a trace receiver is
// installed; bit 4: a byte before the profile text chooses how its file is
// made: mode, link or directory; bit 5: a dongle of another product is
// plugged in too), then calls chosen by the input with arguments, buffer
// capacities and lengths from it. Beyond the sanitizers it checks:
//   - the length rule: nothing is written past a capacity; on
//     VORN_ERR_BUFFER_TOO_SMALL *len is the size needed (more than the
//     capacity), nothing is written, and a buffer of that size is enough;
//     on success *len is at most the capacity; on any other failure
//     nothing is written;
//   - a profile file that loads gives field texts that load again to the
//     same texts; a refusal has a reason;
//   - what is written to an area reads back; TEA and TDES decrypt what they
//     encrypted; what the slot's public key encrypts its private key
//     decrypts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vorn/vorn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/temp_dir.h"
#include "support/sim_platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxCalls = 64;
constexpr std::size_t kMaxData = 600;
constexpr std::uint8_t kGuard = 0xA7;
constexpr std::size_t kGuardBytes = 16;

[[noreturn]] void Fail(const char* what, int code = 0) {
    std::fprintf(stderr, "api: %s (code %d)\n", what, code);
    std::abort();
}

Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const void* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) Fail("cannot write a file");
}

// An output buffer of a capacity chosen by the input, with guard bytes behind
// it, and the checks of the length rule on what a call did with it.
class Output {
public:
    Output(vorn::fuzz::FuzzInput& in, std::size_t nominal) : bytes_(Capacity(in, nominal) + kGuardBytes, kGuard) {
        capacity_ = bytes_.size() - kGuardBytes;
        len = capacity_;
    }

    std::uint8_t* data() { return bytes_.data(); }
    char* text() { return reinterpret_cast<char*>(bytes_.data()); }
    std::size_t capacity() const { return capacity_; }

    // Checks the call's result against the rule; true when it succeeded.
    bool Check(int code) {
        for (std::size_t k = capacity_; k < bytes_.size(); ++k) {
            if (bytes_[k] != kGuard) Fail("written past the capacity", code);
        }
        if (code == VORN_OK) {
            if (len > capacity_) Fail("success with a length past the capacity", code);
            return true;
        }
        if (code == VORN_ERR_BUFFER_TOO_SMALL && len <= capacity_) Fail("too small, yet the size needed fits", code);
        if (code != VORN_ERR_BUFFER_TOO_SMALL && len != capacity_) Fail("a failure changed *len", code);
        for (std::size_t k = 0; k < capacity_; ++k) {
            if (bytes_[k] != kGuard) Fail("a failure wrote output", code);
        }
        return false;
    }

    // After VORN_ERR_BUFFER_TOO_SMALL: a buffer of the size needed.
    void Grow() {
        bytes_.assign(len + kGuardBytes, kGuard);
        capacity_ = len;
    }

    std::size_t len = 0;

private:
    static std::size_t Capacity(vorn::fuzz::FuzzInput& in, std::size_t nominal) {
        switch (in.Byte() % 5) {
        case 0: return nominal;
        case 1: return nominal > 0 ? nominal - 1 : 0;
        case 2: return 0;
        case 3: return nominal + in.Byte() % 8;
        default: return in.U16() % kMaxData;
        }
    }

    Bytes bytes_;
    std::size_t capacity_ = 0;
};

// A call with an output under the length rule, repeated with the size
// needed when its buffer was too small: that size must then be enough.
template <typename Call>
bool WithOutput(Output& out, Call call) {
    int code = call(out);
    if (out.Check(code)) return true;
    if (code != VORN_ERR_BUFFER_TOO_SMALL) return false;
    out.Grow();
    code = call(out);
    if (code == VORN_ERR_BUFFER_TOO_SMALL) Fail("the size needed is still too small", code);
    return out.Check(code);
}

// A value inside double quotes of a profile file.
std::string Quoted(const std::string& value) {
    std::string quoted;
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// The profile file's text: whatever loads must give field texts that load
// again to the same texts.
bool LoadProfile(vorn_profile* profile, const std::string& text, std::uint8_t how) {
    const std::string path = vorn::fuzz::FuzzTempDir() + "/profile";
    const std::string target = vorn::fuzz::FuzzTempDir() + "/profile.target";
    unlink(path.c_str());
    rmdir(path.c_str());
    unlink(target.c_str());
    // Files the loader must refuse: open to others, a link, a directory, none.
    constexpr mode_t kModes[] = {0600, 0644, 0620, 0640, 0400};
    switch (how % 8) {
    case 5:
        WriteFile(target, text.data(), text.size());
        if (symlink(target.c_str(), path.c_str()) != 0) Fail("cannot make a link");
        break;
    case 6:
        if (mkdir(path.c_str(), 0700) != 0) Fail("cannot make a directory");
        break;
    case 7: break;
    default:
        WriteFile(path, text.data(), text.size());
        if (chmod(path.c_str(), kModes[how % 8]) != 0) Fail("cannot set a mode");
        break;
    }
    const int code = vorn_profile_load(profile, path.c_str());
    rmdir(path.c_str());
    if (code != VORN_OK) {
        if (vorn_profile_error(profile)[0] == '\0') Fail("a refused profile without a reason", code);
        return false;
    }
    std::string again;
    std::string fields[8];
    for (int field = VORN_PROFILE_PRODUCT_CODE; field <= VORN_PROFILE_TDES_IV; ++field) {
        if (field == VORN_PROFILE_ACCESS_CODE) continue;
        char value[64];
        std::size_t len = sizeof value;
        if (vorn_profile_get(profile, field, value, &len) != VORN_OK) Fail("a loaded field cannot be read", field);
        if (len == 0 || value[len - 1] != '\0') Fail("a field text without its NUL counted", field);
        fields[field] = value;
        again += std::string(field == VORN_PROFILE_PRODUCT_CODE ? "product-code"
                             : field == VORN_PROFILE_REQUEST_ACCESS_VALUE ? "request-access-value"
                             : field == VORN_PROFILE_AREA1_LOCK_CODE ? "area1-lock-code"
                             : field == VORN_PROFILE_AREA2_LOCK_CODE ? "area2-lock-code"
                             : field == VORN_PROFILE_RSA_LOCK_CODE ? "rsa-lock-code"
                                                                   : "tdes-iv") +
                 " = \"" + Quoted(value) + "\"\n";
    }
    vorn_profile* reloaded = vorn_profile_new();
    unlink(path.c_str());
    WriteFile(path, again.data(), again.size());
    if (vorn_profile_load(reloaded, path.c_str()) != VORN_OK) Fail("the loaded fields' texts do not load");
    for (int field = VORN_PROFILE_PRODUCT_CODE; field <= VORN_PROFILE_TDES_IV; ++field) {
        if (field == VORN_PROFILE_ACCESS_CODE) continue;
        char value[64];
        std::size_t len = sizeof value;
        if (vorn_profile_get(reloaded, field, value, &len) != VORN_OK || fields[field] != value) {
            Fail("a field's text does not load to itself", field);
        }
    }
    vorn_profile_free(&reloaded);
    return true;
}

// A dongle whose key pair 1 holds a key, and a key pair's blob files, made
// once (key generation is too slow for every input); each input starts on a
// copy of the state.
struct Seed {
    std::string state;
    Bytes privateBlob;
    Bytes publicBlob;
};

const Seed& TheSeed() {
    static const Seed seed = [] {
        const std::string& directory = vorn::fuzz::FuzzTempDir();
        Seed made{directory + "/seed.state", {}, {}};
        vorn::testing::SimPlatform platform;
        vorn::sim::SimConfig config;
        config.stateFile = made.state;
        platform.AddDongle(config);
        vorn_ctx* ctx = vorn_ctx_new(nullptr);
        vorn_dev* dev = nullptr;
        if (vorn_dev_open(ctx, nullptr, &dev) != VORN_OK || vorn_dev_rsa_generate(dev, 1) != VORN_OK ||
            vorn_rsa_generate_key_files(ctx, directory.c_str()) != VORN_OK) {
            Fail("no key pair for the seed dongle");
        }
        vorn_dev_close(&dev);
        vorn_ctx_free(&ctx);
        made.privateBlob = ReadFile(directory + "/" VORN_PRIVATE_KEY_FILE);
        made.publicBlob = ReadFile(directory + "/" VORN_PUBLIC_KEY_FILE);
        if (made.privateBlob.size() != VORN_PRIVATE_BLOB_BYTES || made.publicBlob.size() != VORN_PUBLIC_BLOB_BYTES) {
            Fail("the key files do not hold blobs");
        }
        return made;
    }();
    return seed;
}

class Calls {
public:
    Calls(vorn::fuzz::FuzzInput& in, vorn_ctx* ctx, vorn::testing::SimPlatform& platform, const Seed& seed)
        : in_(in), ctx_(ctx), platform_(platform), seed_(seed) {}
    ~Calls() {
        vorn_dev_close(&dev_);
        vorn_rsa_key_free(&key_);
    }

    void Run() {
        key_ = vorn_rsa_key_new();
        if (vorn_dev_open(ctx_, nullptr, &dev_) != VORN_OK) dev_ = nullptr;
        for (int call = 0; call < kMaxCalls && !in_.Exhausted(); ++call) One();
    }

private:
    int Area() {
        const std::uint8_t pick = in_.Byte();
        return pick < 250 ? 1 + pick % 2 : static_cast<int>(pick) - 252; // -2..3
    }
    int Slot() {
        const std::uint8_t pick = in_.Byte();
        return pick < 240 ? 1 + pick % 3 : static_cast<int>(pick) - 242; // -2..13
    }
    // An int argument that is mostly sane: small values, sometimes anything.
    int Number() {
        const std::uint8_t pick = in_.Byte();
        if (pick < 250) return pick % 4;
        return static_cast<int>(in_.U16() | static_cast<unsigned>(in_.U16()) << 16);
    }
    Bytes Data(std::size_t max) {
        std::size_t taken = 0;
        const std::uint8_t* at = in_.Take(in_.U16() % (max + 1), &taken);
        return Bytes(at, at + taken);
    }
    // Exactly n bytes (zeros where the input ends).
    Bytes Fixed(std::size_t n) {
        Bytes bytes(n);
        for (std::uint8_t& b : bytes) b = in_.Byte();
        return bytes;
    }
    static const std::uint8_t* Ptr(const Bytes& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

    void Services() {
        switch (in_.Byte() % 9) {
        case 0: {
            std::uint32_t serial = 0;
            vorn_dev_serial(dev_, &serial);
            break;
        }
        case 1: {
            Output out(in_, VORN_GUSN_BYTES);
            WithOutput(out, [&](Output& o) { return vorn_dev_gusn(dev_, o.data(), &o.len); });
            break;
        }
        case 2: vorn_dev_led_off(dev_); break;
        case 3: vorn_dev_led_blink(dev_, in_.Byte() < 240 ? in_.Byte() : Number() - 2); break;
        case 4: {
            Output out(in_, 8);
            WithOutput(out, [&](Output& o) { return vorn_dev_rtc(dev_, o.data(), &o.len); });
            std::uint32_t seconds = 0;
            vorn_dev_rtc_seconds(dev_, &seconds);
            break;
        }
        case 5: vorn_dev_timer_reset(dev_); break;
        case 6: vorn_dev_timer_start(dev_, Number()); break;
        case 7: vorn_dev_timer_stop(dev_, Number()); break;
        default: {
            std::uint32_t count = 0;
            vorn_dev_timer_read(dev_, &count);
            break;
        }
        }
    }

    void Areas() {
        const int area = Area();
        switch (in_.Byte() % 4) {
        case 0: {
            std::size_t size = 0;
            vorn_dev_area_size(dev_, area, &size);
            break;
        }
        case 1: {
            // Reads give fewer bytes where the area ends, never more.
            const std::size_t offset = in_.U16() % 1200;
            Output out(in_, 64);
            const int code = vorn_dev_area_read(dev_, area, offset, out.data(), &out.len);
            out.Check(code);
            break;
        }
        case 2: {
            const std::size_t offset = in_.U16() % 1200;
            const Bytes data = Data(kMaxData);
            if (vorn_dev_area_write(dev_, area, offset, Ptr(data), data.size()) != VORN_OK || data.empty()) break;
            Bytes back(data.size());
            std::size_t len = back.size();
            if (vorn_dev_area_read(dev_, area, offset, back.data(), &len) != VORN_OK || len != data.size() || back != data) {
                Fail("an area does not read back what was written");
            }
            break;
        }
        default: vorn_dev_area_lock(dev_, area, Number()); break;
        }
    }

    void Tea() {
        switch (in_.Byte() % 2) {
        case 0: {
            const Bytes key = Fixed(VORN_TEA_KEY_BYTES);
            vorn_dev_tea_write_key(dev_, key.data());
            break;
        }
        default: {
            const Bytes block = Fixed(VORN_TEA_BLOCK_BYTES);
            std::uint8_t sealed[VORN_TEA_BLOCK_BYTES];
            std::uint8_t opened[VORN_TEA_BLOCK_BYTES];
            if (vorn_dev_tea_encrypt(dev_, block.data(), sealed) != VORN_OK) break;
            if (vorn_dev_tea_decrypt(dev_, sealed, opened) == VORN_OK && std::memcmp(opened, block.data(), sizeof opened) != 0) {
                Fail("TEA does not decrypt what it encrypted");
            }
            break;
        }
        }
    }

    void HmacTdes() {
        switch (in_.Byte() % 4) {
        case 0: {
            const std::size_t length = in_.Byte() < 230 ? VORN_HMAC_KEY_BYTES : in_.Byte() % 40;
            const Bytes key = Fixed(length);
            vorn_dev_hmac_write_key(dev_, Ptr(key), key.size());
            break;
        }
        case 1: {
            const Bytes text = Data(VORN_MAX_REQUEST_DATA + 10);
            Output out(in_, VORN_HMAC_DIGEST_BYTES);
            WithOutput(out, [&](Output& o) { return vorn_dev_hmac_sha1(dev_, Ptr(text), text.size(), o.data(), &o.len); });
            break;
        }
        case 2: {
            const Bytes key = Fixed(VORN_TDES_KEY_BYTES);
            vorn_dev_tdes_write_key(dev_, key.data());
            break;
        }
        default: {
            const bool ownIv = in_.Byte() % 2 == 0;
            const Bytes iv = Fixed(VORN_TDES_IV_BYTES);
            const std::uint8_t* ivArgument = ownIv ? iv.data() : nullptr;
            const Bytes plain = Data(VORN_MAX_REQUEST_DATA + 10);
            Output sealed(in_, (plain.size() / 8 + 1) * 8);
            if (!WithOutput(sealed, [&](Output& o) {
                    return vorn_dev_tdes_encrypt(dev_, ivArgument, Ptr(plain), plain.size(), o.data(), &o.len);
                })) {
                break;
            }
            const Bytes cipher(sealed.data(), sealed.data() + sealed.len);
            Output opened(in_, cipher.size());
            if (WithOutput(opened, [&](Output& o) {
                    return vorn_dev_tdes_decrypt(dev_, ivArgument, Ptr(cipher), cipher.size(), o.data(), &o.len);
                }) &&
                Bytes(opened.data(), opened.data() + opened.len) != plain) {
                Fail("TDES does not decrypt what it encrypted");
            }
            break;
        }
        }
    }

    // A blob: the seed's, one of the input's bytes changed or cut, or the input's.
    Bytes Blob(const Bytes& good) {
        Bytes blob = good;
        switch (in_.Byte() % 4) {
        case 0: break;
        case 1: blob[in_.U16() % blob.size()] ^= static_cast<std::uint8_t>(1 + in_.Byte() % 255); break;
        case 2: blob.resize(in_.U16() % (blob.size() + 8)); break;
        default: blob = Data(400); break;
        }
        return blob;
    }

    void RsaKeys() {
        const int slot = Slot();
        switch (in_.Byte() % 8) {
        case 0: {
            const Bytes privateBlob = Blob(seed_.privateBlob);
            const Bytes publicBlob = Blob(seed_.publicBlob);
            if (vorn_dev_rsa_write_blobs(dev_, slot, Ptr(privateBlob), privateBlob.size(), Ptr(publicBlob),
                                         publicBlob.size()) == VORN_OK) {
                Rewritten(slot, privateBlob == seed_.privateBlob && publicBlob == seed_.publicBlob);
            }
            break;
        }
        case 1:
            if (vorn_dev_rsa_erase(dev_, slot) == VORN_OK) Rewritten(slot, false);
            break;
        case 2: vorn_dev_rsa_lock(dev_, slot, Number()); break;
        case 3: {
            Output out(in_, VORN_PUBLIC_BLOB_BYTES);
            WithOutput(out, [&](Output& o) { return vorn_dev_rsa_public_blob(dev_, slot, o.data(), &o.len); });
            break;
        }
        case 4: {
            if (vorn_dev_rsa_public_key(dev_, slot, key_) != VORN_OK) break;
            KeyParts();
            break;
        }
        case 5: {
            const Bytes message = Data(VORN_RSA_BYTES);
            Output out(in_, VORN_RSA_BYTES);
            if (WithOutput(out, [&](Output& o) {
                    return vorn_dev_rsa_encrypt(dev_, slot, Ptr(message), message.size(), o.data(), &o.len);
                })) {
                lastSlot_ = slot;
                lastPair_ = PairOf(slot);
                lastMessage_ = message;
                lastCipher_.assign(out.data(), out.data() + out.len);
            }
            break;
        }
        case 6: {
            // The last ciphertext (its message must come back), or the input's.
            const bool last = !lastCipher_.empty() && in_.Byte() % 2 == 0;
            const Bytes cipher = last ? lastCipher_ : Data(VORN_RSA_BYTES + 4);
            const int target = last ? lastSlot_ : slot;
            Output out(in_, VORN_RSA_BYTES);
            // Only a pair known to match, unchanged since, must give the message back.
            const bool known = last && lastPair_ != 0 && PairOf(target) == lastPair_;
            if (WithOutput(out, [&](Output& o) {
                    return vorn_dev_rsa_decrypt(dev_, target, Ptr(cipher), cipher.size(), o.data(), &o.len);
                }) &&
                known && Bytes(out.data(), out.data() + out.len) != lastMessage_) {
                Fail("the private key does not decrypt what the public key encrypted");
            }
            break;
        }
        default:
            // The library refuses numbers that do not form a key pair.
            if (vorn_dev_rsa_write_key(dev_, slot, key_) == VORN_OK) Rewritten(slot, true);
            break;
        }
    }

    // Each slot's key pair: 0 when it is not known to match, else a number
    // that changes with every write.
    int PairOf(int slot) const { return slot >= 1 && slot <= 3 ? pairs_[slot] : 0; }
    void Rewritten(int slot, bool matching) {
        if (slot >= 1 && slot <= 3) pairs_[slot] = matching ? ++written_ : 0;
    }

    // The key object: parts from the input or the last public key, its
    // numbers, PEM text and blobs under the length rule.
    void KeyParts() {
        switch (in_.Byte() % 5) {
        case 0: {
            const int part = in_.Byte() % 7;
            const Bytes number = Data(VORN_RSA_BYTES + 8);
            vorn_rsa_key_set(key_, part, Ptr(number), number.size());
            break;
        }
        case 1: {
            const int part = in_.Byte() % 7;
            Output out(in_, VORN_RSA_BYTES);
            WithOutput(out, [&](Output& o) { return vorn_rsa_key_get(key_, part, o.data(), &o.len); });
            vorn_rsa_key_bits(key_);
            break;
        }
        case 2: {
            Output out(in_, VORN_PUBLIC_KEY_PEM_MAX);
            if (WithOutput(out, [&](Output& o) { return vorn_rsa_key_public_pem(key_, o.text(), &o.len); }) &&
                (out.len == 0 || out.text()[out.len - 1] != '\0' || std::strlen(out.text()) + 1 != out.len)) {
                Fail("a PEM text whose length does not count its NUL");
            }
            break;
        }
        case 3: {
            Output privateOut(in_, VORN_PRIVATE_BLOB_BYTES);
            Output publicOut(in_, VORN_PUBLIC_BLOB_BYTES);
            const int code = vorn_rsa_key_to_blobs(key_, privateOut.data(), &privateOut.len, publicOut.data(), &publicOut.len);
            if (code == VORN_ERR_BUFFER_TOO_SMALL) {
                // One of the two was short: each tells its size, the one that fitted may say so too.
                for (std::size_t k = privateOut.capacity(); k < privateOut.capacity() + kGuardBytes; ++k) {
                    if (privateOut.data()[k] != kGuard) Fail("a private blob past its capacity");
                }
                for (std::size_t k = publicOut.capacity(); k < publicOut.capacity() + kGuardBytes; ++k) {
                    if (publicOut.data()[k] != kGuard) Fail("a public blob past its capacity");
                }
                if (privateOut.len <= privateOut.capacity() && publicOut.len <= publicOut.capacity()) {
                    Fail("too small, yet both sizes fit");
                }
            } else {
                privateOut.Check(code);
                publicOut.Check(code);
            }
            break;
        }
        default: {
            const Bytes blob = Blob(seed_.publicBlob);
            vorn_rsa_key_from_public_blob(key_, Ptr(blob), blob.size());
            break;
        }
        }
    }

    void Handles() {
        switch (in_.Byte() % 6) {
        case 0: {
            const Bytes code = Fixed(in_.Byte() % 12);
            const std::string text(code.begin(), code.end());
            vorn_dev_login(dev_, in_.Byte() % 2 == 0 ? text.c_str() : vorn::sim::DefaultAccessCode().c_str());
            break;
        }
        case 1: {
            int kind = 0;
            std::int32_t internal = 0;
            vorn_dev_last_cause(dev_, &kind, &internal);
            vorn_dev_path(dev_);
            vorn_dev_kind(dev_);
            vorn_dev_card_version(dev_);
            break;
        }
        case 2: {
            // Reopen: the first dongle, by its path, by a path of the input, or by serial.
            vorn_dev_close(&dev_);
            switch (in_.Byte() % 4) {
            case 0: vorn_dev_open(ctx_, nullptr, &dev_); break;
            case 1: vorn_dev_open(ctx_, platform_.PathOf().c_str(), &dev_); break;
            case 2: {
                const Bytes path = Data(64);
                vorn_dev_open(ctx_, std::string(path.begin(), path.end()).c_str(), &dev_);
                break;
            }
            default: {
                std::uint32_t serial = 0;
                for (int i = 0; i < 4; ++i) serial = serial << 8 | in_.Byte();
                vorn_dev_open_serial(ctx_, in_.Byte() % 2 == 0 ? platform_.Dongle().State().serial : serial, &dev_);
                break;
            }
            }
            break;
        }
        case 3: List(); break;
        case 4: {
            // Unplugged, every call on the handle fails; plugged in again, a new one works.
            if (plugged_) {
                platform_.Unplug();
            } else {
                platform_.Plug();
            }
            plugged_ = !plugged_;
            break;
        }
        default: {
            const std::size_t index = in_.Byte();
            int kind = 0, api = 0;
            std::int32_t internal = 0;
            const char* text = nullptr;
            if (vorn_error_entry(index, &kind, &internal, &api, &text) == VORN_OK && (text == nullptr || vorn_strerror(api) == nullptr)) {
                Fail("an error table row without a text");
            }
            const int codes[] = {Number() - static_cast<int>(in_.U16()), -static_cast<int>(in_.Byte()),
                                 -1000 - static_cast<int>(in_.Byte() % 16)};
            for (const int code : codes) {
                if (vorn_strerror(code) == nullptr) Fail("a code without a text", code);
            }
            break;
        }
        }
    }

    void List() {
        vorn_dev_list* list = nullptr;
        if (vorn_dev_list_new(ctx_, &list) != VORN_OK) return;
        for (std::size_t i = 0; i <= vorn_dev_list_count(list); ++i) {
            const vorn_dev_info* info = vorn_dev_list_get(list, i);
            if (info == nullptr) {
                if (i != vorn_dev_list_count(list)) Fail("a listed device without an entry");
                break;
            }
            std::uint32_t serial = 0;
            vorn_dev_info_path(info);
            vorn_dev_info_kind(info);
            if (vorn_dev_info_status(info) != VORN_OK && vorn_dev_info_reason(info)[0] == '\0') {
                Fail("an unusable device without a reason");
            }
            vorn_dev_info_card_version(info);
            vorn_dev_info_serial(info, &serial);
        }
        for (std::size_t i = 0; vorn_dev_list_note(list, i) != nullptr && i < 8; ++i) {
        }
        vorn_dev_list_free(&list);
    }

    void Profile() {
        const int field = in_.Byte() % 9;
        if (in_.Byte() % 2 == 0) {
            const Bytes text = Data(20);
            vorn_profile* profile = vorn_profile_new();
            const std::string value(text.begin(), text.end());
            if (vorn_profile_set(profile, field, in_.Byte() % 8 == 0 ? nullptr : value.c_str()) != VORN_OK &&
                vorn_profile_error(profile)[0] == '\0') {
                Fail("a refused field without a reason");
            }
            vorn_profile_has_access_code(profile);
            vorn_profile_free(&profile);
        } else {
            Output out(in_, 12);
            WithOutput(out, [&](Output& o) { return vorn_profile_get(vorn_ctx_profile(ctx_), field, o.text(), &o.len); });
        }
    }

    void One() {
        switch (in_.Byte() % 7) {
        case 0: Services(); break;
        case 1: Areas(); break;
        case 2: Tea(); break;
        case 3: HmacTdes(); break;
        case 4: RsaKeys(); break;
        case 5: Handles(); break;
        default: Profile(); break;
        }
    }

    vorn::fuzz::FuzzInput& in_;
    vorn_ctx* ctx_;
    vorn::testing::SimPlatform& platform_;
    const Seed& seed_;
    vorn_dev* dev_ = nullptr;
    vorn_rsa_key* key_ = nullptr;
    bool plugged_ = true;
    int lastSlot_ = 1;
    int lastPair_ = 0;
    int pairs_[4] = {0, 1, 0, 0}; // key pair 1 holds the seed's key
    int written_ = 1;
    Bytes lastMessage_;
    Bytes lastCipher_;
};

void Trace(void* arg, const char* line) {
    if (line == nullptr) Fail("a trace line that is NULL");
    *static_cast<std::size_t*>(arg) += std::strlen(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::FuzzInput in(data, size);
    const Seed& seed = TheSeed();
    const std::uint8_t setup = in.Byte();

    vorn_profile* profile = vorn_profile_new();
    bool loaded = false;
    if ((setup & 1) != 0) {
        const std::uint8_t how = (setup & 16) != 0 ? in.Byte() : 0;
        const std::size_t used = (setup & 16) != 0 ? 2 : 1;
        const auto* start = data + std::min(used, size);
        const std::size_t rest = size > used ? size - used : 0;
        const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, rest));
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : rest;
        std::size_t taken = 0;
        in.Take(length + 1, &taken);
        loaded = LoadProfile(profile, std::string(reinterpret_cast<const char*>(start), length), how);
    }

    const std::string state = vorn::fuzz::FuzzTempDir() + "/run.state";
    vorn::fuzz::FuzzCopyFile(seed.state, state);
    {
        vorn::testing::SimPlatform platform;
        vorn::sim::SimConfig config;
        config.stateFile = state;
        if ((setup & 4) != 0) config.kind = vorn::sim::DongleKind::kDriver;
        platform.AddDongle(config);
        if ((setup & 32) != 0) {
            vorn::sim::SimConfig other;
            other.name = "other";
            other.productCode = "OTHERPRD";
            platform.AddDongle(other);
        }
        vorn_ctx* ctx = vorn_ctx_new((setup & 2) != 0 && loaded ? profile : nullptr);
        std::size_t traced = 0;
        if ((setup & 8) != 0) vorn_ctx_set_trace(ctx, Trace, &traced);
        Calls(in, ctx, platform, seed).Run();
        vorn_ctx_free(&ctx);
    }
    vorn_profile_free(&profile);
    return 0;
}
