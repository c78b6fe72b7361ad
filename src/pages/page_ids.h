// Control and template IDs of the main dialog and its two pages. A command
// reaches a page as the ID of the control that sent it; the window and the
// page logic agree on these numbers and nothing else.
#pragma once

namespace vorn {

// Static texts and unnamed group boxes carry no ID.
inline constexpr int kNoControlId = -1;

// Dialog templates.
inline constexpr int kMainDialogTemplate = 129;
inline constexpr int kBasicPageTemplate = 130;
inline constexpr int kExtendedPageTemplate = 131;

// Main dialog.
inline constexpr int kIdClose = 1;  // "閉じる", also the platform's OK command
inline constexpr int kIdCancel = 2; // close box and Esc
inline constexpr int kIdTab = 1000;
inline constexpr int kBasicTabIndex = 0;
inline constexpr int kExtendedTabIndex = 1;

// Basic page: LED stopwatch and device information.
inline constexpr int kIdLedButton = 1001;
inline constexpr int kIdElapsed = 1002;
inline constexpr int kIdSerialButton = 1003;
inline constexpr int kIdSerialNo = 1004;
inline constexpr int kIdGusn = 1005;
inline constexpr int kIdMemSize1 = 1006;
inline constexpr int kIdMemSize2 = 1007;

// Basic page: data areas.
inline constexpr int kIdReadWrite = 1008;
inline constexpr int kIdAreaGroup = 1009;
inline constexpr int kIdArea1 = 1013;
inline constexpr int kIdArea2 = 1014;
inline constexpr int kIdArea1Lock = 1040;
inline constexpr int kIdArea2Lock = 1046;
inline constexpr int kValueFieldCount = 15;
inline constexpr int kIdFirstValue = 151; // values 1 to 15 are 151 to 165
inline constexpr int kIdLastValue = kIdFirstValue + kValueFieldCount - 1;

// Basic page: TEA.
inline constexpr int kIdTeaKey1 = 1061; // key words 1 to 4 are 1061 to 1064
inline constexpr int kIdTeaKey2 = 1062;
inline constexpr int kIdTeaKey3 = 1063;
inline constexpr int kIdTeaKey4 = 1064;
inline constexpr int kIdTeaWriteKey = 1055;
inline constexpr int kIdTeaPlain1 = 1065;
inline constexpr int kIdTeaPlain2 = 1066;
inline constexpr int kIdTeaEncrypt = 1045;
inline constexpr int kIdTeaCipher1 = 1067;
inline constexpr int kIdTeaCipher2 = 1068;
inline constexpr int kIdTeaDecrypt = 1052;

// Extended page: HMAC-SHA1.
inline constexpr int kIdHmacWriteKey = 1071;
inline constexpr int kIdHmacKey = 1072;
inline constexpr int kIdHmacText = 1073;
inline constexpr int kIdHmacHash = 1074;
inline constexpr int kIdHmacGetHash = 1075;

// Extended page: TDES.
inline constexpr int kIdTdesGroup = 1010;
inline constexpr int kIdTdesKey = 1081;
inline constexpr int kIdTdesPlain = 1082;
inline constexpr int kIdTdesCipher = 1083;
inline constexpr int kIdTdesWriteKey = 1084;
inline constexpr int kIdTdesDecrypt = 1085;
inline constexpr int kIdTdesEncrypt = 1086;

// Extended page: clock.
inline constexpr int kIdGetTime = 1087;
inline constexpr int kIdTime = 1088;

// Extended page: RSA key pairs.
inline constexpr int kIdRsaDecrypt = 1089;
inline constexpr int kIdRsaEncrypt = 1090;
inline constexpr int kIdKeyPair1 = 1091; // radio buttons of key pairs 1 to 3
inline constexpr int kIdKeyPair2 = 1092;
inline constexpr int kIdKeyPair3 = 1093;
inline constexpr int kIdCreateKeyPair = 1094;
inline constexpr int kIdKeyPairLock1 = 1095; // lock boxes of key pairs 1 to 3
inline constexpr int kIdKeyPairLock2 = 1096;
inline constexpr int kIdKeyPairLock3 = 1097;
inline constexpr int kIdRsaPlain = 1098;
inline constexpr int kIdRsaCipher = 1099;

} // namespace vorn
