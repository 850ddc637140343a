#pragma once

// The texts that the framework hands back to the update manager, one entry per
// language in this order: 0 English "en", 1 French "fr", 2 Italian "it",
// 3 German "de", 4 Spanish "es", 5 Japanese "ja". A language without a
// translation carries the English text.

constexpr int ZLK_LANGUAGE_COUNT = 6;

using ZlkMessage = const char16_t* const[ZLK_LANGUAGE_COUNT];

extern ZlkMessage MSG_NO_SUPPORTED_DEVICES;
extern ZlkMessage MSG_INSTALL_ERROR;
extern ZlkMessage MSG_NO_DEVICES_FOUND;
extern ZlkMessage MSG_INSTALL_FAILED_ON_DEVICE;
extern ZlkMessage MSG_SHELLEXECUTE_ERROR;
extern ZlkMessage MSG_BAD_INF_TYPE;
extern ZlkMessage MSG_OS_NOT_SUPPORTED;
extern ZlkMessage MSG_NOT_ENOUGH_DISK_SPACE;
extern ZlkMessage MSG_MARKED_FOR_REMOVAL;

// The nine messages in table order (MSG_NO_SUPPORTED_DEVICES first).
constexpr int ZLK_MESSAGE_COUNT = 9;
extern const char16_t* const* const ZLK_MESSAGES[ZLK_MESSAGE_COUNT];

// The index of a two-letter language code, compared without regard to case:
// "fr" 1, "it" 2, "de" 3, "es" 4, "ja" 5; any other code, "en" and a null
// code included, 0.
int GetLanguageIndex(const char16_t* code);

// The text of the install paths: Japanese for "ja" when the message has a
// Japanese text, English in every other case.
const char16_t* SelectLanguageText(const char16_t* const* message, const char16_t* code);
