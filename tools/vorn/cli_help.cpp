/*
 * Keeps the help pages as string constants and hands out pointers to them. Help_Group looks a
 * group name up in kGroups, with "help" mapped to the general page that Help_Overview returns. The
 * pointers refer to static storage, so they stay valid for the whole run and must not be freed.
 * The pages state limits, defaults and exit statuses as plain text that nothing derives from the
 * code, so a change in behaviour needs a matching edit here.
 */
#include "cli_help.h"

#include <cstring>

namespace vorn::cli {

namespace {

// A raw string: line breaks and quotes appear as typed, and a closing parenthesis directly
// followed by a double quote would end it early. The exit statuses must agree with the kExit
// constants; a change refused for want of a terminal is a usage error (2), while a "no" at the
// prompt is declined (7). In the --values example, Values_Parse stores 0xFFFFFFFF and -1 as the
// same four bytes.
constexpr char kOverview[] = R"(Usage: vorn [--dongle SERIAL|PATH] [--profile FILE] [--json] [-q] [-v] COMMAND [ARGUMENTS] [OPTIONS]
       vorn --version
Uses every service of the attached Vorn dongles, for scripts and provisioning.

Commands (vorn COMMAND --help tells more):
  list                          every attached dongle: slot, kind, version, serial, path
  info                          serial, GUSN, sizes of both data areas, card version, clock (UTC)
  led blink [ARG] | led off     blink the LED (ARG 0 to 255, default 5), or switch it off
  timer start|read|stop         reset and start the timer, read it, read and stop it
  area read 1|2 [--offset N] [--length N]
  area write 1|2 [--offset N] INPUT
  area lock|unlock 1|2          data areas 1 and 2
  tea key|encrypt|decrypt INPUT TEA with a 16-byte key, 8-byte blocks
  hmac key|hash INPUT           HMAC-SHA1 with a 25-byte key
  tdes key|encrypt|decrypt INPUT [--iv HEX]
                                TDES with a 16-byte key
  rsa generate 1|2|3 | rsa generate --files [--dir DIR] [--force]
  rsa import 1|2|3 --files | rsa import 1|2|3 [--in KEYFILE]
  rsa lock|unlock 1|2|3
  rsa pubkey 1|2|3 [--pem] | rsa pubkey --in FILE [--pem]
  rsa encrypt|decrypt 1|2|3 INPUT
                                the three RSA key pairs (1024 bits)
  status                        per dongle: what can be known without changing it
  provision MANIFEST [--dry-run]
                                bring every dongle to what a TOML manifest says
  backup [--out FILE]           everything readable of a dongle, as JSON
  restore FILE                  a backup's data areas onto a dongle
  wipe                          zero both data areas, erase every key pair
  errors [CODE]                 every API error code with its meaning
  help [COMMAND]                this text, or a command's

Global options (anywhere on the line):
  --dongle SERIAL   work on the dongle with this serial number (as vorn list shows
  --dongle PATH     it) or device path; VORN_DONGLE in the environment sets the
                    default. With several dongles attached, a command that
                    changes a dongle refuses to run without it (exit 2, the
                    serials listed); a command that only reads takes the first
                    and says so on standard error
  --profile FILE    the settings profile (product code, access code, lock codes,
                    TDES initial value); without it the first of
                    $XDG_CONFIG_HOME/vorn/profile (~/.config/vorn/profile) and
                    /etc/vorn/profile that exists, else the library's default.
                    A profile another user may write (or, but for root's, read)
                    is refused
  --json            machine-readable output: one JSON object on standard output,
                    also for failures ({"error": {...}}); always valid UTF-8
  -q, --quiet       nothing on standard output when a change succeeds (what
                    was asked for, such as bytes read, is still printed)
  -v, --verbose     show every request and answer on standard error (keys,
                    access code and plaintexts masked)
  --force, --yes    go ahead with a change that cannot be undone (a key or key
                    pair replaced, an area or key pair locked, data in an area
                    overwritten) without asking; without a terminal on standard
                    input such a change is refused unless one is given
  --version         the versions of vorn and libvorn
  -h, --help        show help

INPUT, the bytes a command takes (one of):
  --in FILE         read the regular file FILE ('-' for standard input, which may
                    be a pipe); this is the default: with no input option,
                    standard input is read, and an empty one that is not a
                    terminal is refused (--in - or --hex '' give zero bytes)
  --in-format F     how --in FILE or standard input is written: raw (default), hex
                    or base64
  --hex HEX         hexadecimal digits on the command line (white space ignored)
  --base64 TEXT     Base64 on the command line
  --text TEXT       the UTF-8 bytes of TEXT
  --values LIST     32-bit numbers separated by commas, each stored least
                    significant byte first ("1,2,0xFFFFFFFF,-1")
  Keys should come from a file or standard input: a key given with --hex,
  --base64, --text or --values is visible to other users in the process list and
  stays in the shell history. A key typed at a terminal is not echoed (one line,
  ended by Enter).

Output of bytes:
  --out-format F    hex (default on standard output), base64, raw (default with
                    --out), or values (32-bit numbers) where the command allows it
  --out FILE        write the bytes into FILE instead of standard output: a new
                    file renamed over the name, mode 0600 for plaintexts and area
                    data; a symbolic link, a non-regular file or a file of
                    another user under the name is refused

Failures are reported on standard error with the code, what it means, and
the internal code that happened (card status word, applet status byte,
card-layer or host-cryptography result); vorn errors lists them all.

Exit status:
  0  success
  2  usage error: bad arguments or input; nothing was sent to a dongle (a range
     that does not fit a data area is found after its size is read, and nothing
     is written)
  3  no dongle: none of the product is attached, or none has the --dongle serial
  4  the dongle refused: it (or the API for it) answered with an error (an applet
     status, a card status word, a host-cryptography result, such as a locked
     data area or key pair, API code -9)
  5  device or link failure: the device could not be opened or reached (also a
     dongle that is attached but busy, silent or not permitted), or its answer
     was unusable
  6  I/O error: a file or a standard stream could not be read or written (also
     a closed pipe on standard output)
  7  declined: the change was not confirmed at the prompt; nothing was sent
When the link fails after a change was sent, the dongle may have carried it
out: the message says that the outcome is unknown and how to check.
)";

// The two empty cases end differently: with nothing attached the exit status is 0, but a dongle
// named with --dongle and not found gives 3. A script must therefore look at the list itself to
// learn that no dongle is there.
constexpr char kList[] = R"(Usage: vorn list [--dongle SERIAL|PATH] [--json] [-v]
Lists every attached dongle of the product in the order of discovery:
  SLOT     the device slot of this process (0 to 126)
  KIND     hid, or driver for a dongle behind the kernel driver
  VERSION  the card's version word
  SERIAL   the serial number ("unreadable" when the dongle does not answer)
  PATH     the device path
Devices that exist but cannot be used (a hidraw node this user may not open
without the udev rule, ...) follow as "cannot be used: PATH (KIND): REASON"
("unusable" with --json). With none attached, nothing is listed
({"dongles": [], "unusable": []} with --json) and the exit status is 0.
--dongle on the line lists that dongle only (exit 3 when it is not attached);
VORN_DONGLE does not narrow the list.
)";

// The GUSN's 16 hexadecimal digits stand for 8 bytes. Both clock forms name the same moment, so
// they must come from one reading.
constexpr char kInfo[] = R"(Usage: vorn info [--dongle SERIAL|PATH] [--json]
Shows the dongle's serial number, its GUSN (16 hexadecimal digits), the sizes of
data areas 1 and 2 in bytes, the card's version word, and its real-time clock as
UTC (ISO 8601) and as seconds since 1970 (clockSeconds).
)";

// The range 0 to 255 is that of one byte. The default 5 also stands in the general page, so both
// texts change together.
constexpr char kLed[] = R"(Usage: vorn led blink [ARG]
       vorn led off
blink: makes the LED blink; ARG (0 to 255, default 5) is the dongle's blink
parameter. off: switches the LED off.
)";

// At 2.7 microseconds a count, 1,000,000 counts are 2700 milliseconds. Because stop reads before
// it stops, its figure is the count just before the timer halts. start discards the earlier count,
// so a count still needed must be read first.
constexpr char kTimer[] = R"(Usage: vorn timer start|read|stop
start: resets the dongle's timer to zero and starts it.
read:  shows the count (one count is 2.7 microseconds) and the milliseconds.
stop:  reads the count as read does, then stops the timer.
)";

// Offsets and lengths are in bytes even with --values, where each number takes four: "1,2" at
// offset 8 fills bytes 8 to 15. Whether a write asks depends on what is there: zeros, or bytes
// equal to the new ones, are no loss, so repeating the same write in a script does not stop at a
// prompt.
constexpr char kArea[] = R"(Usage: vorn area read 1|2 [--offset N] [--length N] [--out FILE] [--out-format F]
       vorn area write 1|2 [--offset N] INPUT [--force]
       vorn area lock 1|2 [--force]
       vorn area unlock 1|2
Data areas 1 and 2 of the dongle, addressed in bytes from --offset (default 0).
read:   --length bytes (default: to the end of the area); output as hex by
        default, or --out-format base64, raw or values (32-bit numbers).
write:  INPUT (see vorn --help) at the offset; --values writes 32-bit numbers,
        least significant byte first. Data that do not fit the area are refused
        before anything is written. Over bytes that are not all zero (and not
        the same), it asks first (see --force).
lock, unlock: with the area's lock code of this build. A locked area refuses
        writes with API code -9 (exit 4). lock asks first (see --force).
)";

// The sizes fit together in 32-bit words: four make the 16-byte key, two the 8-byte block.
// Values_Parse stores each least significant byte first, so --values "1,2" is the block 01 00 00
// 00 02 00 00 00, and hex input must use that byte order.
constexpr char kTea[] = R"(Usage: vorn tea key INPUT [--force]
       vorn tea encrypt|decrypt INPUT [--out FILE] [--out-format F]
key:     writes the 16-byte TEA key (--values takes it as four 32-bit words);
         asks first (see --force).
encrypt, decrypt: one 8-byte block (two 32-bit words, --values "W1,W2") with the
         key in the dongle; output as hex, base64, raw or values.
The key should come from a file or standard input (--in FILE, the default
standard input, --in-format hex for hexadecimal text), not the command line.
)";

// The example needs --in-format hex: a 25-byte key is 50 hexadecimal digits, and read as raw those
// 50 characters would be too long. hash accepts zero bytes, but Input_Read refuses an empty pipe
// when no input option was given.
constexpr char kHmac[] = R"(Usage: vorn hmac key INPUT [--force]
       vorn hmac hash INPUT [--out FILE] [--out-format F]
key:   writes the HMAC-SHA1 key, exactly 25 bytes (asks first, see --force).
hash:  the HMAC-SHA1 of 0 to 235 bytes computed by the dongle; the 20-byte
       digest as hex, base64 or raw.
The key should come from a file or standard input, for example
  vorn hmac key --in key.hex --in-format hex
)";

// The padding always adds something, which sets the limits: 0 bytes become 8, 224 and 231 both
// become 232, but 232 would become 240. That is more than the 235 bytes decrypt takes, so encrypt
// stops at 231. 232 is the largest multiple of 8 within 235.
constexpr char kTdes[] = R"(Usage: vorn tdes key INPUT [--force]
       vorn tdes encrypt|decrypt INPUT [--iv HEX] [--out FILE] [--out-format F]
key:      writes the 16-byte TDES key (asks first, see --force).
encrypt:  0 to 231 bytes of plaintext; the dongle pads it to the next multiple
          of 8 bytes above its length, so the ciphertext is at most 232 bytes.
          A longer plaintext is refused before anything is sent: its
          ciphertext (240 bytes) could not be decrypted again.
decrypt:  0 to 235 bytes of ciphertext (232 is the longest that encrypt
          makes).
Both with the key in the dongle and the 8-byte initial value --iv (16
hexadecimal digits; default: this build's initial value). The dongle's output
is returned unchanged.
The key should come from a file or standard input, not the command line.
)";

constexpr char kRsa[] = R"(Usage: vorn rsa generate 1|2|3 [--force]
       vorn rsa generate --files [--dir DIR] [--force]
       vorn rsa import 1|2|3 --files [--force]
       vorn rsa import 1|2|3 [--in KEYFILE] [--force]
       vorn rsa lock 1|2|3 [--force]
       vorn rsa unlock 1|2|3
       vorn rsa pubkey 1|2|3 [--pem] [--out FILE] [--out-format F]
       vorn rsa pubkey --in FILE [--pem] [--out FILE] [--out-format F]
       vorn rsa encrypt 1|2|3 INPUT [--out FILE] [--out-format F]
       vorn rsa decrypt 1|2|3 INPUT [--out FILE] [--out-format F]
The dongle's three RSA key pairs, numbered 1 to 3.
generate N:      makes a 1024-bit key pair on this computer and writes it into
                 key pair N; no copy of the private key stays anywhere.
generate --files: writes a new key pair into vorndongle.privkey (330 bytes, mode
                 0600) and vorndongle.pubkey (136 bytes) in DIR (default: the
                 current directory) instead; needs no dongle. Existing files are
                 kept unless --force.
import N --files: writes the key pair of those two files in the current
                 directory into key pair N, so that one key pair can go onto many
                 dongles. Both files must be the user's own, the private one with
                 no access for group or others, and the public key must be the
                 private key's.
import N:        writes an RSA private key made elsewhere into key pair N: PEM
                 (BEGIN PRIVATE KEY, PKCS #8, as openssl genrsa 1024 writes it,
                 or BEGIN RSA PRIVATE KEY, PKCS #1) or DER, from --in KEYFILE or
                 standard input (KEYFILE must be the user's own, with no access
                 for group or others). Only unencrypted 1024-bit keys fit a
                 slot; others are refused with the reason.
                 generate N and import N ask before a key pair that is there is
                 replaced (the old private key is gone for good); --force does
                 not ask.
lock, unlock N:  with this build's lock code. A locked key pair refuses a new key
                 with API code -9 (exit 4).
pubkey N:        the public key blob (136 bytes) as hex, base64 or raw; --pem
                 gives a standard PEM public key ("BEGIN PUBLIC KEY") instead.
                 With --in FILE instead of N: the same from a public key file
                 (vorndongle.pubkey); needs no dongle.
encrypt N:       PKCS #1 v1.5 with the key pair's public key, on this computer;
                 at most 117 bytes in, 128 bytes out.
decrypt N:       the dongle decrypts a ciphertext (exactly 128 bytes) with the key
                 pair's private key; output as hex by default, raw for the
                 message itself.
)";

// ApiCode_Describe gathers the same facts for one API code. Where its internal codes mix refusals
// and device failures, the status it gives is that of a refusal (4), yet a failure whose actual
// cause was in the device ends with 5 through Status_ApiCause.
constexpr char kErrors[] = R"(Usage: vorn errors [CODE] [--json]
Lists every API error code (or only CODE): what it means, the exit status it
gives, and each internal code that the API reports as it: card status words
with their ISO 7816-4 names, applet status bytes, card-layer and
host-cryptography results. Needs no dongle.
)";

// The fingerprint covers the DER form of the public key, so hashing a PEM file or the 136-byte
// blob gives a different value. What the dongle cannot report has to stay described as unknown,
// not as absent.
constexpr char kStatus[] = R"(Usage: vorn status [--dongle SERIAL|PATH] [--json]
For every attached dongle (or the one --dongle names), what can be known
without changing it: serial number, GUSN, card version, the size of each data
area and whether it is all zero, each key pair empty or holding a key with the
SHA-256 fingerprint of its public key (as openssl pkey -pubin -outform DER |
sha256sum computes it), and the settings profile in use. What the dongle cannot
tell is said as such: whether an area or key pair is locked, and whether it
holds an HMAC, TDES or TEA key.
)";

// The order is the rule to keep: the checks for a dongle come before its first write, so a failed
// check leaves it unchanged, and locks come last because a locked area or key pair refuses writes.
// A step that fails later can leave a dongle partly done, which the report per item shows. The
// values example becomes two 32-bit numbers, 8 bytes from offset 0.
constexpr char kProvision[] = R"(Usage: vorn provision MANIFEST [--dry-run] [--force]
Brings every attached dongle (or the one --dongle names) to what the TOML
MANIFEST says:
  [hmac-key]     file = "hmac.key.hex"  format = "hex"   (25 bytes)
  [tdes-key]     file = "tdes.key"                        (16 bytes)
  [[area]]       number = 1  offset = 0  values = "{serial},1" (or hex, text,
                 file)  mode = "if-empty"|"replace"  lock = true
  [[key-pair]]   number = 1  generate = true (or import = "key.pem")
                 mode = "if-empty"|"replace"  lock = true
                 public-key-pem = "pub-{serial}.pem"
Files are relative to the manifest; {serial} is each dongle's serial number;
mode defaults to "replace". Per dongle, every item is checked first (files,
sizes, what the dongle holds, whether an area to be written is locked) and
nothing is written when a check fails; then key pairs, keys and areas are
written, locks last. What a dongle already holds is left as it is (the HMAC
and TDES keys are recognised by what the dongle computes with them from a fixed
text), so a second run changes nothing and says so. A step that fails stops the rest on
that dongle; the report says per item what was done. --dry-run prints the plan
and sends no change. Asks once before it starts (see --force).
)";

// An exception to the general page, where a command that only reads takes the first of several
// dongles: backup insists on --dongle. The public key blobs are what lets restore tell which key
// pairs still hold the same key.
constexpr char kBackup[] = R"(Usage: vorn backup [--dongle SERIAL|PATH] [--out FILE]
One JSON document with everything the dongle lets be read: serial number,
GUSN, card version, both data areas, each key pair's public key blob and its
fingerprint. Private keys and the HMAC, TDES and TEA keys never leave a
dongle and are not in it. --out FILE writes it into a new file of mode 0600
(the areas are data of the dongle's owner). With several dongles attached it
needs --dongle.
)";

// The size check comes before the writing, so an area that does not fit is found while the dongle
// is unchanged. Lost key pairs need their own key files and rsa import.
constexpr char kRestore[] = R"(Usage: vorn restore FILE [--dongle SERIAL|PATH] [--force]
Writes the data areas of a backup (vorn backup) onto the dongle, after
checking that each fits; asks first (see --force). Key pairs cannot be
restored, a backup holds only their public keys: the report says which key
pairs hold the backup's key and which do not.
)";

// This is not a full reset: the HMAC, TDES and TEA keys survive and can only be replaced through
// their key commands. Exit status 4 can mean partial success, since a locked area or key pair is
// left as it was.
constexpr char kWipe[] = R"(Usage: vorn wipe [--dongle SERIAL|PATH] [--force]
Writes zeros over both data areas and erases every key pair, where the dongle
lets it; asks first (see --force). A locked area or key pair is left and
reported (exit 4). The HMAC, TDES and TEA keys stay: the dongle has no empty
state for them.
)";

// Both pointers refer to string constants, so a row owns nothing.
struct GroupHelp {
    const char* name;
    const char* text;
};

// A new page can be reached through Help_Group only once it has a row here. The search takes the
// first match, so names must be unique; otherwise the order does not matter.
constexpr GroupHelp kGroups[] = {
    {"list", kList}, {"info", kInfo}, {"led", kLed},   {"timer", kTimer}, {"area", kArea},
    {"tea", kTea},   {"hmac", kHmac}, {"tdes", kTdes}, {"rsa", kRsa},     {"errors", kErrors},
    {"status", kStatus}, {"provision", kProvision}, {"backup", kBackup}, {"restore", kRestore}, {"wipe", kWipe},
};

} // namespace

const char* Help_Overview() { return kOverview; }

// Matches the whole name with case: "rsa" finds its page, while "RSA" and "rsa generate" give
// nullptr, which the caller must check before printing.
const char* Help_Group(const std::string& group) {
    if (group == "help") return kOverview;
    for (const GroupHelp& help : kGroups) {
        if (group == help.name) return help.text;
    }
    return nullptr;
}

} // namespace vorn::cli
