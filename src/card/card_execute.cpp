/*
 * Starts an executable file on the card: the arguments are checked, the card state decides whether
 * the work directory is selected first, then the file is selected and run. Card_Execute only adds
 * the reading of the state to Card_ExecuteInState.
 */
#include "card/card_execute.h"

#include "card/card_commands.h"
#include "card/card_file_id.h"
#include "card/card_select.h"
#include "card/card_state.h"

namespace vorn {

CardResult Card_Execute(const CardInfo* card, const char* fileId, const std::uint8_t* input,
                        std::uint32_t inputLength, std::uint8_t* output, std::uint32_t capacity,
                        std::uint32_t* outputLength) {
    // Checked here as well as in Card_ExecuteInState, so that a malformed call is refused before
    // the state is asked for.
    if (fileId == nullptr || !CardInfo_Check(card) || inputLength > kExecuteInputMax ||
        !FileId_HasShape(fileId, kFileIdTextLength)) {
        return kCardErrBadArgument;
    }
    std::uint8_t state = 0;
    const CardResult result = Card_GetState(*card, &state);
    if (result != kCardOk) return result;
    return Card_ExecuteInState(card, state, fileId, input, inputLength, output, capacity, outputLength);
}

CardResult Card_ExecuteInState(const CardInfo* card, std::uint8_t state, const char* fileId,
                               const std::uint8_t* input, std::uint32_t inputLength, std::uint8_t* output,
                               std::uint32_t capacity, std::uint32_t* outputLength) {
    if (fileId == nullptr || !CardInfo_Check(card) || inputLength > kExecuteInputMax ||
        !FileId_HasShape(fileId, kFileIdTextLength)) {
        return kCardErrBadArgument;
    }
    CardResult result = kCardOk;
    if (state == kCardState2) return kCardErrState;
    // The directory has to be selected before the file. States other than 1 and 2 go straight to
    // the file.
    if (state == kCardState1 && (result = Card_SelectWorkDf(*card)) != kCardOk) return result;

    std::uint8_t id[2];
    // The shape test looks at length and backslashes only, so a text such as "12G4" gets this far
    // and is refused here.
    if (!FileId_Parse(fileId, id)) return kCardErrBadArgument;
    if ((result = Card_SelectEf(*card, id)) != kCardOk) return result;
    return Card_ExecuteFile(*card, id, input, inputLength, output, capacity, outputLength);
}

} // namespace vorn
