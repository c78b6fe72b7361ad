#include "sim/options.h"

#include <cstdio>

#include "sim/bytes.h"

namespace vorn::sim {

namespace {

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool ValidProductCode(const std::string& code) {
    if (code.size() > kMaxProductCode) return false;
    for (char c : code) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Applies one option with its value; false with *error.
bool Apply(const std::string& option, const std::string& value, SimConfig* config, std::string* error) {
    std::uint64_t number = 0;
    if (option == "--name") {
        if (!ValidName(value)) {
            *error = "--name: 1 to 64 of A-Z a-z 0-9 . _ -, not starting with a dot";
            return false;
        }
        config->name = value;
    } else if (option == "--kind") {
        if (value != "hid" && value != "driver") {
            *error = "--kind: hid or driver";
            return false;
        }
        config->kind = value == "hid" ? DongleKind::kHid : DongleKind::kDriver;
    } else if (option == "--state") {
        if (value.empty()) {
            *error = "--state: a file name";
            return false;
        }
        config->stateFile = value;
    } else if (option == "--card-version") {
        if (!Number_Parse(value, 0xFFFF, &number)) {
            *error = "--card-version: a 16-bit version word such as 0x0230";
            return false;
        }
        config->cardVersion = static_cast<std::uint16_t>(number);
    } else if (option == "--card-state") {
        if (!Number_Parse(value, 0xFF, &number)) {
            *error = "--card-state: a state byte, 0 to 255 (0x00 to 0xFF)";
            return false;
        }
        config->cardState = static_cast<std::uint8_t>(number);
    } else if (option == "--product-code") {
        if (!ValidProductCode(value)) {
            *error = "--product-code: 0 to 8 printable ASCII characters";
            return false;
        }
        config->productCode = value;
    } else if (option == "--access-code") {
        bool digits = value.size() == 8;
        for (char c : value) digits = digits && c >= '0' && c <= '9';
        if (!digits) {
            *error = "--access-code: 8 decimal digits";
            return false;
        }
        config->accessCode = value;
    } else if (option == "--request-access-value" || option == "--area1-lock-code" ||
               option == "--area2-lock-code" || option == "--rsa-lock-code") {
        if (!Number_Parse(value, 0xFFFFFFFFu, &number)) {
            *error = option + ": a 32-bit number, decimal or 0x-hexadecimal";
            return false;
        }
        const std::uint32_t code = static_cast<std::uint32_t>(number);
        if (option == "--request-access-value") config->requestAccessValue = code;
        if (option == "--area1-lock-code") config->area1LockCode = code;
        if (option == "--area2-lock-code") config->area2LockCode = code;
        if (option == "--rsa-lock-code") config->rsaLockCode = code;
    } else if (option == "--tdes-iv") {
        if (value.size() != 8 || !ValidProductCode(value)) {
            *error = "--tdes-iv: 8 printable ASCII characters";
            return false;
        }
        config->tdesIv = value;
    } else if (option == "--area1-size" || option == "--area2-size") {
        if (!Number_Parse(value, kMaxAreaSize, &number)) {
            *error = option + ": 0 to 32767 bytes";
            return false;
        }
        const bool first = option == "--area1-size";
        (first ? config->area1Size : config->area2Size) = static_cast<std::uint16_t>(number);
        (first ? config->area1SizeGiven : config->area2SizeGiven) = true;
    } else if (option == "--fault") {
        return Fault_Parse(value, &config->faults, error);
    } else {
        *error = "unknown option: " + option + " (try --help)";
        return false;
    }
    return true;
}

} // namespace

bool Options_Parse(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
    static const char* const kWithValue[] = {"--name",          "--kind",
                                             "--state",         "--card-version",
                                             "--card-state",    "--product-code",
                                             "--access-code",   "--request-access-value",
                                             "--area1-lock-code", "--area2-lock-code",
                                             "--rsa-lock-code", "--tdes-iv",
                                             "--area1-size",    "--area2-size",
                                             "--fault"};
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options->help = true;
            continue;
        }
        if (option == "--version") {
            options->version = true;
            continue;
        }
        if (option == "--trace") {
            options->config.trace = true;
            continue;
        }
        if (option == "--tcp") {
            options->tcp = true;
            continue;
        }
        std::string value;
        const std::size_t equals = option.rfind("--", 0) == 0 ? option.find('=') : std::string::npos;
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        // An option is known before its value is looked for: "--colour red"
        // is an unknown option, not one that lacks a value.
        bool known = false;
        for (const char* name : kWithValue) known = known || option == name;
        if (!known) {
            *error = "unknown option: " + option + " (try --help)";
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                *error = option + " needs a value (try --help)";
                return false;
            }
            value = argv[++i];
        }
        if (!Apply(option, value, &options->config, error)) return false;
    }
    return true;
}

std::string Options_Version() { return std::string("vorn-dongle-sim ") + VORN_PROJECT_VERSION; }

std::string Options_Help() {
    char defaults[2048];
    std::snprintf(defaults, sizeof defaults,
                  "  --card-version V   version word of the answer to reset (default 0x%04X);\n"
                  "                     below 0x0200 the client stack refuses the card\n"
                  "  --card-state S     the card's state byte (default 0x%02X): 0x00-0x0F state 0,\n"
                  "                     0x80-0x8F state 1 (programs only in the work directory),\n"
                  "                     0xC0-0xCF state 2 (the client stack refuses the card)\n"
                  "  --product-code P   0 to 8 characters, historical bytes 7.. (default \"%s\")\n"
                  "  --access-code C    the 8 digits VERIFY accepts (default: the build's)\n"
                  "  --request-access-value V  the value program requests must carry\n"
                  "                     (default: the build's)\n"
                  "  --area1-lock-code L, --area2-lock-code L, --rsa-lock-code L\n"
                  "                     the only code that locks and unlocks data area 1, 2 or\n"
                  "                     the key-pair slots (default: any code locks, the same unlocks)\n"
                  "  --tdes-iv IV       8 characters; --trace notes TDES requests with another\n"
                  "                     initial value\n"
                  "  --area1-size N     size of data area 1 in bytes, 0 to 32767 (default %u)\n"
                  "  --area2-size N     size of data area 2 in bytes, 0 to 32767 (default %u)\n",
                  kDefaultCardVersion, kDefaultCardState, kProductCode, kDefaultArea1Size,
                  kDefaultArea2Size);
    return std::string(
               "Usage: vorn-dongle-sim [OPTION]...\n"
               "Serves one simulated Vorn dongle on a Unix socket until SIGINT or SIGTERM.\n"
               "SIGUSR1 unplugs it and plugs it in again.\n\n"
               "  --name N           name of the dongle and its socket (default \"dongle\")\n"
               "  --kind hid|driver  reached as a HID device or through the driver (default hid)\n"
               "  --state FILE       state file (default $XDG_STATE_HOME/vorn-dongle-sim/N.state,\n"
               "                     else ~/.local/state/vorn-dongle-sim/N.state)\n"
               "  --trace            print every exchange decoded, secrets masked, to stderr\n"
               "  --tcp              listen on 127.0.0.1 instead (the only transport on Windows):\n"
               "                     the port and two random tokens are in N.hid.tcp (or\n"
               "                     N.drv.tcp) of the socket directory, readable by the user\n"
               "                     alone; a client that does not send its token is refused\n") +
           defaults +
           "  --fault SPEC       inject a failure (may be given more than once):\n" + kFaultHelp +
           "  -h, --help         show this text\n"
           "  --version          show the version\n\n"
           "The socket is <runtime dir>/vorn-sim/N.hid (or N.drv); the runtime directory is\n"
           "$XDG_RUNTIME_DIR when it is private to the user, else /tmp/vorn-<uid>.\n"
           "Sizes given for an existing state file may grow its areas but never cut them.\n";
}

} // namespace vorn::sim
