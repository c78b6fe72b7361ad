// The dialog templates as the window builds them: every control the pages
// address exists once, on its page, with a rectangle inside the page.
#include <gtest/gtest.h>

#include <set>

#include "pages/page_templates.h"

namespace vorn {
namespace {

// Each call starts with an empty set of IDs, so an ID has to be unique only within its own dialog,
// not across the three templates.
void ExpectSound(const DialogTemplate& dialog) {
    std::set<int> ids;
    for (const ControlTemplate& c : dialog.controls) {
        SCOPED_TRACE(c.text);
        // Controls that nobody addresses all share kNoControlId, so they are left out of the
        // duplicate check but still have their rectangles checked.
        if (c.id != kNoControlId) {
            EXPECT_TRUE(ids.insert(c.id).second) << "duplicate ID " << c.id;
        }
        EXPECT_GE(c.rect.x, 0);
        EXPECT_GE(c.rect.y, 0);
        EXPECT_GT(c.rect.width, 0);
        EXPECT_GT(c.rect.height, 0);
        // The right and bottom edges are exclusive: a control with x 10 and width 90 still fits a
        // dialog 100 wide.
        EXPECT_LE(c.rect.x + c.rect.width, dialog.width);
        EXPECT_LE(c.rect.y + c.rect.height, dialog.height);
        // A length limit has meaning only for edit fields; any other kind must leave it at 0.
        if (c.kind != ControlKind::kEdit) {
            EXPECT_EQ(c.maxLength, 0);
        }
    }
}

TEST(PageTemplates, IdsAreUniqueAndControlsFitTheirDialog) {
    ExpectSound(MainDialogTemplate());
    ExpectSound(BasicPageTemplate());
    ExpectSound(ExtendedPageTemplate());
}

TEST(PageTemplates, EveryControlThePagesAddressIsOnItsPage) {
    // These lists are kept by hand. A control that a page starts to address must be added here
    // too, or its absence from the template goes unnoticed.
    const int basic[] = {kIdLedButton, kIdElapsed,   kIdSerialButton, kIdSerialNo,   kIdGusn,
                         kIdMemSize1,  kIdMemSize2,  kIdReadWrite,    kIdArea1,      kIdArea2,
                         kIdArea1Lock, kIdArea2Lock, kIdTeaKey1,      kIdTeaKey2,    kIdTeaKey3,
                         kIdTeaKey4,   kIdTeaWriteKey, kIdTeaPlain1,  kIdTeaPlain2,  kIdTeaEncrypt,
                         kIdTeaCipher1, kIdTeaCipher2, kIdTeaDecrypt};
    const int extended[] = {kIdHmacWriteKey, kIdHmacKey,      kIdHmacText,     kIdHmacHash,   kIdHmacGetHash,
                            kIdTdesKey,      kIdTdesPlain,    kIdTdesCipher,   kIdTdesWriteKey, kIdTdesDecrypt,
                            kIdTdesEncrypt,  kIdGetTime,      kIdTime,         kIdRsaDecrypt, kIdRsaEncrypt,
                            kIdKeyPair1,     kIdKeyPair2,     kIdKeyPair3,     kIdCreateKeyPair, kIdKeyPairLock1,
                            kIdKeyPairLock2, kIdKeyPairLock3, kIdRsaPlain,     kIdRsaCipher};
    for (int id : basic) EXPECT_NE(FindControl(BasicPageTemplate(), id), nullptr) << id;
    // The value fields are walked as one unbroken run of IDs, so every number from kIdFirstValue
    // to kIdLastValue must belong to a field on the basic page.
    for (int id = kIdFirstValue; id <= kIdLastValue; ++id) {
        const ControlTemplate* field = FindControl(BasicPageTemplate(), id);
        ASSERT_NE(field, nullptr) << id;
        // Comparing with the whole mask, not with zero, demands every bit of the style even if it
        // consists of several.
        EXPECT_EQ(field->style & kStyleDigitsOnly, kStyleDigitsOnly);
    }
    for (int id : extended) EXPECT_NE(FindControl(ExtendedPageTemplate(), id), nullptr) << id;
    EXPECT_NE(FindControl(MainDialogTemplate(), kIdClose), nullptr);
    EXPECT_NE(FindControl(MainDialogTemplate(), kIdTab), nullptr);
    // Looking up the shared "no ID" value must find nothing, rather than the first control that
    // happens to carry it.
    EXPECT_EQ(FindControl(BasicPageTemplate(), kNoControlId), nullptr);
}

TEST(PageTemplates, ReadOnlyAndMultiLineFields) {
    for (int id : {kIdHmacHash, kIdTime}) {
        const ControlTemplate* field = FindControl(ExtendedPageTemplate(), id);
        ASSERT_NE(field, nullptr);
        // Both styles are required together: the fields show results only, so they refuse typing
        // and the Tab key passes them by.
        EXPECT_EQ(field->style & (kStyleReadOnly | kStyleNoTabStop), kStyleReadOnly | kStyleNoTabStop);
    }
    EXPECT_EQ(FindControl(ExtendedPageTemplate(), kIdRsaCipher)->style & kStyleMultiLine, kStyleMultiLine);
}

} // namespace
} // namespace vorn
