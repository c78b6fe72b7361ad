#include "sim/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

#include "sim/card_internal.h"

namespace vorn::sim {

namespace {

constexpr char kHeader[] = "vorn-dongle-sim state 1";
constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr std::size_t kMaxCardFiles = 512;

std::string HexOrDash(const Bytes& bytes) { return bytes.empty() ? "-" : Hex_Encode(bytes); }

std::string Mask(const std::vector<bool>& received) {
    if (received.empty()) return "-";
    std::string text;
    for (bool b : received) text.push_back(b ? '1' : '0');
    return text;
}

std::string Hex4(std::uint16_t v) {
    std::uint8_t b[2];
    PutBe16(b, v);
    return Hex_Encode(b, 2);
}

std::string LockLine(const LockState& lock) {
    std::uint8_t code[4];
    PutBe32(code, lock.code);
    return std::string(lock.locked ? "1 " : "0 ") + Hex_Encode(code, 4);
}

std::vector<std::string_view> Split(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t blank = line.find(' ', at);
        const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
        words.push_back(line.substr(at, end - at));
        if (blank == std::string_view::npos) break;
        at = blank + 1;
    }
    return words;
}

bool HexField(std::string_view text, Bytes* out) {
    if (text == "-") {
        out->clear();
        return true;
    }
    return !text.empty() && Hex_Decode(text, out);
}

bool MaskField(std::string_view text, std::vector<bool>* out) {
    out->clear();
    if (text == "-") return true;
    for (char c : text) {
        if (c != '0' && c != '1') return false;
        out->push_back(c == '1');
    }
    return !out->empty();
}

template <std::size_t N>
bool FixedHex(std::string_view text, std::array<std::uint8_t, N>* out) {
    Bytes bytes;
    if (!Hex_Decode(text, &bytes) || bytes.size() != N) return false;
    std::memcpy(out->data(), bytes.data(), N);
    return true;
}

bool Word16(std::string_view text, std::uint16_t* out) {
    Bytes bytes;
    if (text.size() != 4 || !Hex_Decode(text, &bytes)) return false;
    *out = Be16(bytes.data());
    return true;
}

bool LockField(std::string_view flag, std::string_view code, LockState* out) {
    Bytes bytes;
    if ((flag != "0" && flag != "1") || code.size() != 8 || !Hex_Decode(code, &bytes)) return false;
    *out = LockState{flag == "1", (static_cast<std::uint32_t>(Be16(bytes.data())) << 16) | Be16(bytes.data() + 2)};
    return true;
}

bool AreaField(std::string_view text, DataArea* area) {
    return HexField(text, &area->bytes) && area->bytes.size() <= 0x7FFF;
}

bool BlobField(std::string_view bytesText, std::string_view maskText, std::size_t max, BlobAssembly* blob) {
    return HexField(bytesText, &blob->bytes) && MaskField(maskText, &blob->received) &&
           blob->bytes.size() == blob->received.size() && blob->bytes.size() <= max;
}

bool FileField(const std::vector<std::string_view>& w, CardFile* file) {
    Bytes access;
    if (w.size() != 6 || !Word16(w[1], &file->directory) || !Word16(w[2], &file->id) ||
        w[3].size() != 2 || w[4].size() != 8 || !Hex_Decode(w[4], &access)) {
        return false;
    }
    Bytes type;
    if (!Hex_Decode(w[3], &type)) return false;
    file->type = type[0];
    std::memcpy(file->access.data(), access.data(), 4);
    return Hex_Decode(w[5], &file->content) && !file->content.empty() && file->content.size() <= 0x7FFF;
}

// A file the card itself would never have made is refused: a state file is
// edited by hand at times, and what it holds must be what the card can hold.
bool CheckCardFile(const CardFile& file, std::string* error) {
    const std::string name = "file " + Hex4(file.id) + " in " + Hex4(file.directory);
    if (!Files_IsDirectory(file.directory)) {
        *error = name + ": files live in the master file 3F00 or the work directory 0001";
    } else if (!Files_IsCreatableId(file.id)) {
        *error = name + ": the card makes no file of this ID (3F00, 0001, FFFF and the programs' are taken)";
    } else if (!Files_IsKnownType(file.type)) {
        *error = name + ": the card makes no file of type " + Hex_Encode(&file.type, 1);
    } else {
        return true;
    }
    return false;
}

// A link names a public and a private key file of its directory; a public
// key file has one link at most (the card replaces an older one).
bool CheckLink(const DongleState& state, std::size_t index, std::string* error) {
    const KeyFileLink& link = state.links[index];
    const std::string name = "link " + Hex4(link.publicId) + " " + Hex4(link.privateId) + " in " + Hex4(link.directory);
    const auto typeOf = [&](std::uint16_t id) -> int {
        for (const CardFile& file : state.files) {
            if (file.directory == link.directory && file.id == id) return file.type;
        }
        return -1;
    };
    const int publicType = typeOf(link.publicId);
    const int privateType = typeOf(link.privateId);
    if (publicType < 0 || privateType < 0) {
        *error = name + ": there is no file " + Hex4(publicType < 0 ? link.publicId : link.privateId) + " in " +
                 Hex4(link.directory);
        return false;
    }
    if (publicType != kFilePublicKey || privateType != kFilePrivateKey) {
        *error = name + ": links a public key file (type 06) to a private key file (type 07)";
        return false;
    }
    for (std::size_t i = 0; i < index; ++i) {
        if (state.links[i].directory == link.directory && state.links[i].publicId == link.publicId) {
            *error = name + ": public key file " + Hex4(link.publicId) + " is linked twice";
            return false;
        }
    }
    return true;
}

// One line of the file; false with *error when it does not fit the format.
bool ParseLine(const std::vector<std::string_view>& w, DongleState* state, std::set<std::string>* seen,
               std::string* error) {
    const std::string key(w[0]);
    std::string once = key;
    bool ok = false;
    if (key == "serial" && w.size() == 2) {
        std::uint64_t serial = 0;
        ok = Number_Parse(w[1], 0xFFFFFFFFu, &serial);
        state->serial = static_cast<std::uint32_t>(serial);
    } else if (key == "gusn" && w.size() == 2) {
        ok = FixedHex(w[1], &state->gusn);
    } else if (key == "area1" && w.size() == 2) {
        ok = AreaField(w[1], &state->area1);
    } else if (key == "area2" && w.size() == 2) {
        ok = AreaField(w[1], &state->area2);
    } else if (key == "area1-lock" && w.size() == 3) {
        ok = LockField(w[1], w[2], &state->area1.lock);
    } else if (key == "area2-lock" && w.size() == 3) {
        ok = LockField(w[1], w[2], &state->area2.lock);
    } else if (key == "tea-key" && w.size() == 2) {
        ok = FixedHex(w[1], &state->teaKey);
    } else if (key == "tdes-key" && w.size() == 2) {
        ok = FixedHex(w[1], &state->tdesKey);
    } else if (key == "hmac-key" && w.size() == 2) {
        ok = FixedHex(w[1], &state->hmacKey);
    } else if (key == "rsa" && w.size() >= 3 && w[1].size() == 1 && w[1][0] >= '0' && w[1][0] <= '2') {
        RsaSlot& slot = state->rsa[static_cast<std::size_t>(w[1][0] - '0')];
        once = key + " " + std::string(w[1]) + " " + std::string(w[2]);
        if (w[2] == "lock" && w.size() == 5) ok = LockField(w[3], w[4], &slot.lock);
        if (w[2] == "private" && w.size() == 5) ok = BlobField(w[3], w[4], kMaxPrivateBlob, &slot.privateBlob);
        if (w[2] == "public" && w.size() == 5) ok = BlobField(w[3], w[4], kMaxPublicBlob, &slot.publicBlob);
    } else if (key == "file") {
        CardFile file;
        ok = FileField(w, &file) && state->files.size() < kMaxCardFiles;
        once = "file " + std::string(w.size() > 2 ? std::string(w[1]) + " " + std::string(w[2]) : "");
        if (ok && !CheckCardFile(file, error)) return false;
        if (ok) state->files.push_back(std::move(file));
    } else if (key == "link" && w.size() == 4) {
        KeyFileLink link;
        ok = Word16(w[1], &link.directory) && Word16(w[2], &link.publicId) && Word16(w[3], &link.privateId);
        once.clear();
        if (ok) state->links.push_back(link);
    }
    if (!ok) {
        *error = "bad line \"" + key + " ...\"";
        return false;
    }
    if (!once.empty() && !seen->insert(once).second) {
        *error = "\"" + once + "\" appears twice";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryPrefix(const std::string& path) { return "." + BaseOf(path) + ".tmp-"; }

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

enum class DirectoryUse {
    kOnTheWay, // holds the next directory: nobody else may change it
    kState,    // holds the state file: nobody else may enter it
};

// Why the opened directory at path may not be relied on; empty when it may.
// On the way, root's directories are trusted too (a home made by root).
std::string DirectoryDistrust(int fd, const std::string& path, DirectoryUse use) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return Errno(path);
    if (!S_ISDIR(info.st_mode)) return path + ": not a directory";
    const bool trustedOwner = info.st_uid == geteuid() || (use == DirectoryUse::kOnTheWay && info.st_uid == 0);
    if (!trustedOwner) {
        return path + ": belongs to uid " + std::to_string(info.st_uid) +
               ", not to this user (HOME or XDG_STATE_HOME of another user?); give --state FILE";
    }
    const mode_t closed = use == DirectoryUse::kState ? 077 : 022;
    if ((info.st_mode & closed) != 0) {
        return path + ": mode " + ModeText(info.st_mode & 07777) +
               (use == DirectoryUse::kState ? " gives group or others access to the state (chmod 700 it)"
                                            : " lets group or others change it");
    }
    return "";
}

// Opens (made 0700 when missing) name inside the directory parent without
// following a link at the name, and checks it for use. -1 with *error.
int OpenDirectoryAt(int parent, const std::string& parentPath, const char* name, DirectoryUse use,
                    std::string* error) {
    const std::string path = parentPath + "/" + name;
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        *error = Errno(path);
        return -1;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP || errno == ENOTDIR ? path + ": a symbolic link or not a directory; it is not followed"
                                                     : Errno(path);
        return -1;
    }
    const std::string why = DirectoryDistrust(fd, path, use);
    if (!why.empty()) {
        *error = why;
        close(fd);
        return -1;
    }
    return fd;
}

// base/<names...>, each made when missing; every directory from base on must
// be this user's (base and those on the way may be root's) and closed to
// changes by others, the last one closed to others altogether. Each is opened
// inside the one before, so no link and no rename by another user can
// redirect the walk; once checked, nobody else can change them.
bool WalkToStateDirectory(const std::string& base, std::initializer_list<const char*> names, std::string* directory,
                          std::string* error) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = Errno(base);
        return false;
    }
    std::string why = DirectoryDistrust(fd, base, DirectoryUse::kOnTheWay);
    if (!why.empty()) {
        *error = why;
        close(fd);
        return false;
    }
    std::string path = base;
    std::size_t left = names.size();
    for (const char* name : names) {
        const DirectoryUse use = --left == 0 ? DirectoryUse::kState : DirectoryUse::kOnTheWay;
        const int next = OpenDirectoryAt(fd, path, name, use, error);
        close(fd);
        if (next < 0) return false;
        fd = next;
        path += std::string("/") + name;
    }
    close(fd);
    *directory = path;
    return true;
}

} // namespace

std::string StateFile_Serialize(const DongleState& state) {
    std::string text = std::string(kHeader) + "\n";
    text += "serial " + std::to_string(state.serial) + "\n";
    text += "gusn " + Hex_Encode(state.gusn.data(), state.gusn.size()) + "\n";
    text += "area1 " + HexOrDash(state.area1.bytes) + "\n";
    text += "area1-lock " + LockLine(state.area1.lock) + "\n";
    text += "area2 " + HexOrDash(state.area2.bytes) + "\n";
    text += "area2-lock " + LockLine(state.area2.lock) + "\n";
    text += "tea-key " + Hex_Encode(state.teaKey.data(), state.teaKey.size()) + "\n";
    text += "tdes-key " + Hex_Encode(state.tdesKey.data(), state.tdesKey.size()) + "\n";
    text += "hmac-key " + Hex_Encode(state.hmacKey.data(), state.hmacKey.size()) + "\n";
    for (std::size_t i = 0; i < kRsaSlots; ++i) {
        const RsaSlot& slot = state.rsa[i];
        const std::string prefix = "rsa " + std::to_string(i) + " ";
        text += prefix + "lock " + LockLine(slot.lock) + "\n";
        text += prefix + "private " + HexOrDash(slot.privateBlob.bytes) + " " + Mask(slot.privateBlob.received) + "\n";
        text += prefix + "public " + HexOrDash(slot.publicBlob.bytes) + " " + Mask(slot.publicBlob.received) + "\n";
    }
    for (const CardFile& file : state.files) {
        text += "file " + Hex4(file.directory) + " " + Hex4(file.id) + " " + Hex_Encode(&file.type, 1) + " " +
                Hex_Encode(file.access.data(), 4) + " " + Hex_Encode(file.content) + "\n";
    }
    for (const KeyFileLink& link : state.links) {
        text += "link " + Hex4(link.directory) + " " + Hex4(link.publicId) + " " + Hex4(link.privateId) + "\n";
    }
    text += "end\n";
    return text;
}

bool StateFile_Parse(std::string_view text, DongleState* out, std::string* error) {
    DongleState state;
    std::set<std::string> seen;
    std::size_t at = 0;
    int lineNumber = 0;
    bool ended = false;
    std::vector<int> linkLines; // the line of each link, checked once every file is read
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        if (newline == std::string_view::npos) {
            *error = "the last line is not complete";
            return false;
        }
        const std::string_view line = text.substr(at, newline - at);
        at = newline + 1;
        ++lineNumber;
        if (ended) {
            *error = "text after \"end\"";
            return false;
        }
        if (lineNumber == 1) {
            if (line != kHeader) {
                *error = "not a vorn-dongle-sim state file (first line)";
                return false;
            }
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        std::string lineError;
        if (!ParseLine(Split(line), &state, &seen, &lineError)) {
            *error = "line " + std::to_string(lineNumber) + ": " + lineError;
            return false;
        }
        if (state.links.size() > linkLines.size()) linkLines.push_back(lineNumber);
    }
    static const char* const kRequired[] = {"serial", "gusn", "area1", "area1-lock", "area2", "area2-lock",
                                            "tea-key", "tdes-key", "hmac-key"};
    for (const char* key : kRequired) {
        if (seen.count(key) == 0) {
            *error = std::string("\"") + key + "\" is missing";
            return false;
        }
    }
    if (!ended) {
        *error = "\"end\" is missing: the file is incomplete";
        return false;
    }
    for (std::size_t i = 0; i < state.links.size(); ++i) {
        std::string linkError;
        if (!CheckLink(state, i, &linkError)) {
            *error = "line " + std::to_string(linkLines[i]) + ": " + linkError;
            return false;
        }
    }
    if (Files_UsedSpace(state) > kFileSpace) {
        *error = "the card files take more than the card's 32768 bytes";
        return false;
    }
    *out = std::move(state);
    return true;
}

namespace {

// The file behind fd must be a regular file of this user; one that others
// may read or write is closed to them at once (its keys were open to them
// until now, which *notice says).
bool CheckOpenedFile(int fd, const std::string& path, std::string* error, std::string* notice) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = Errno(path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = path + ": belongs to uid " + std::to_string(info.st_uid) + ", not to this user";
        return false;
    }
    // A second name would be a way in to the keys that the mode below does
    // not close, and changing the mode would change that other file too.
    if (info.st_nlink != 1) {
        *error = path + ": has " + std::to_string(info.st_nlink) + " links (a hard link to another file?)";
        return false;
    }
    const mode_t mode = info.st_mode & 07777;
    if ((mode & ~static_cast<mode_t>(0600)) != 0) {
        if (fchmod(fd, 0600) != 0) {
            *error = Errno(path + ": mode " + ModeText(mode) + " is open to others and cannot be tightened");
            return false;
        }
        if (notice != nullptr) {
            *notice = path + ": mode " + ModeText(mode) + " was open to others; tightened to 0600";
        }
    }
    return true;
}

} // namespace

StateLoad StateFile_Load(const std::string& path, DongleState* state, std::string* error, std::string* notice) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return StateLoad::kMissing;
        *error = errno == ELOOP ? path + ": a symbolic link, not a regular file" : Errno(path);
        return StateLoad::kFailed;
    }
    struct stat info {};
    std::string text;
    bool ok = CheckOpenedFile(fd, path, error, notice) && fstat(fd, &info) == 0;
    if (ok && static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        *error = path + ": larger than 1 MiB";
        ok = false;
    } else if (ok) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = Errno(path);
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxFileSize) {
                *error = path + ": larger than 1 MiB";
                ok = false;
                break;
            }
        }
    }
    close(fd);
    std::string parseError;
    if (ok && !StateFile_Parse(text, state, &parseError)) {
        *error = path + ": " + parseError;
        ok = false;
    }
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    return ok ? StateLoad::kLoaded : StateLoad::kFailed;
}

bool StateFile_Save(const std::string& path, const DongleState& state, std::string* error) {
    const std::string directory = DirectoryOf(path);
    std::string temporary = directory + "/" + TemporaryPrefix(path) + "XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = Errno(temporary);
        return false;
    }
    std::string text = StateFile_Serialize(state);
    const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    explicit_bzero(text.data(), text.size());
    if (close(fd) != 0 || !written) {
        *error = Errno(temporary);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        *error = Errno(path);
        unlink(temporary.c_str());
        return false;
    }
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void StateFile_RemoveLeftovers(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    const std::string prefix = TemporaryPrefix(path);
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) unlink((directory + "/" + name).c_str());
}

bool StateFile_DefaultPath(const std::string& name, std::string* path, std::string* error) {
    std::string directory;
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome != nullptr && stateHome[0] == '/') {
        if (!WalkToStateDirectory(stateHome, {"vorn-dongle-sim"}, &directory, error)) return false;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            *error = "neither XDG_STATE_HOME nor HOME is set; give --state FILE";
            return false;
        }
        if (!WalkToStateDirectory(home, {".local", "state", "vorn-dongle-sim"}, &directory, error)) return false;
    }
    *path = directory + "/" + name + ".state";
    return true;
}

StateFileLock::~StateFileLock() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The lock file beside the state file: created new with mode 0600 or, when
// one exists, used only as this user's single-linked regular file (the state
// file may lie in a directory others can write to).
int OpenLockFile(const std::string& lockPath, std::string* error) {
    const int created = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created >= 0) return created;
    if (errno != EEXIST) {
        *error = Errno(lockPath);
        return -1;
    }
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    const int fd = open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = Errno(lockPath);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1) {
        *error = lockPath + ": not a regular file of this user";
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool StateFileLock::Acquire(const std::string& statePath, std::string* error) {
    const std::string lockPath = statePath + ".lock";
    fd_ = OpenLockFile(lockPath, error);
    if (fd_ < 0) return false;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? statePath + ": another simulator uses this state file"
                                      : Errno(lockPath);
        close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

} // namespace vorn::sim
