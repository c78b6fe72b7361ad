#include "sim/dongle_state.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::sim {

bool BlobAssembly::Complete() const {
    return !bytes.empty() && std::all_of(received.begin(), received.end(), [](bool b) { return b; });
}

namespace {
bool SystemRandom(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(buffer + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void WipeBytes(void* data, std::size_t size) {
    if (size > 0) explicit_bzero(data, size);
}
} // namespace

bool DongleState_New(std::uint16_t area1Size, std::uint16_t area2Size, DongleState* out) {
    DongleState state;
    std::uint8_t serial[4];
    do {
        if (!SystemRandom(serial, sizeof serial)) return false;
        state.serial = Le32(serial) & 0x7FFFFFFFu;
    } while (state.serial == 0);
    if (!SystemRandom(state.gusn.data(), state.gusn.size())) return false;
    state.area1.bytes.assign(area1Size, 0);
    state.area2.bytes.assign(area2Size, 0);
    *out = std::move(state);
    return true;
}

void DongleState_Wipe(DongleState* state) {
    WipeBytes(state->teaKey.data(), state->teaKey.size());
    WipeBytes(state->tdesKey.data(), state->tdesKey.size());
    WipeBytes(state->hmacKey.data(), state->hmacKey.size());
    for (RsaSlot& slot : state->rsa) WipeBytes(slot.privateBlob.bytes.data(), slot.privateBlob.bytes.size());
    for (CardFile& file : state->files) {
        if (file.type == kFilePrivateKey) WipeBytes(file.content.data(), file.content.size());
    }
}

} // namespace vorn::sim
