#include "sim/frame_answer.h"

#include "platform/sim_protocol.h"

namespace vorn::sim {

namespace sp = vorn::sim_protocol;

static_assert(kMaxRequestFrame == sp::kMaxFrame && kMaxReply == 1 + sp::kMaxIoBytes && kMaxReply <= sp::kMaxFrame);

bool Server_AnswerFrame(Simulator& sim, const std::uint8_t* frame, std::size_t size, std::uint8_t* reply,
                       std::size_t* replySize) {
    if (size < 1) return false;
    switch (frame[0]) {
    case sp::kOpSetFeature: {
        const std::size_t reportSize = size - 1;
        if (reportSize < 1 || reportSize > sp::kMaxReport) return false;
        reply[0] = sim.SetFeature(frame + 1, reportSize) ? sp::kResultDone : sp::kResultFailed;
        *replySize = 1;
        return true;
    }
    case sp::kOpGetFeature: {
        if (size != 4) return false;
        const std::size_t capacity = Le16(frame + 2);
        if (capacity < 1 || capacity > sp::kMaxReport) return false;
        std::size_t length = 0;
        *replySize = 1;
        switch (sim.GetFeature(frame[1], reply + 1, capacity, &length)) {
        case FeatureRead::kDone:
            reply[0] = sp::kResultDone;
            *replySize = 1 + length;
            break;
        case FeatureRead::kNotReady: reply[0] = sp::kResultNotReady; break;
        case FeatureRead::kFailed: reply[0] = sp::kResultFailed; break;
        }
        return true;
    }
    case sp::kOpIoControl: {
        if (size < 7) return false;
        const std::uint32_t code = Le32(frame + 1);
        const std::size_t capacity = Le16(frame + 5);
        const std::size_t inputSize = size - 7;
        if (capacity > sp::kMaxIoBytes || inputSize > sp::kMaxIoBytes) return false;
        std::size_t returned = 0;
        const bool done = sim.IoControl(code, frame + 7, inputSize, reply + 1, capacity, &returned) &&
                          returned <= capacity;
        reply[0] = done ? sp::kResultDone : sp::kResultFailed;
        *replySize = done ? 1 + returned : 1;
        return true;
    }
    default:
        return false;
    }
}

bool Server_HandleFrame(Simulator& sim, const std::uint8_t* frame, std::size_t size, Bytes* reply) {
    std::uint8_t out[kMaxReply];
    std::size_t length = 0;
    if (!Server_AnswerFrame(sim, frame, size, out, &length)) return false;
    reply->assign(out, out + length);
    return true;
}

} // namespace vorn::sim
