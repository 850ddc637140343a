#pragma once

// What the encryption publisher compares a controller's recovery question
// with: a controller set up in one-button mode stores this text as its
// question. It is compared, never logged.

#include <string>

namespace Operations {

// 255 ASCII characters.
const std::string& GetOneButtonRecoveryQuestion();

} // namespace Operations
