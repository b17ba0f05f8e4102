// What to tell a user whose Q5 is connected but cannot be opened for reports: the window's box
// and q5cli's message are the same text.
#pragma once

#include <string>

#include "Platform/Os/Translate.h"

// The open failed for a reason the user can mend (no permission on the node, or another program
// holds it): EACCES, EPERM or EBUSY.
bool IsOpenRefused(int error);

// What is wrong and how to fix it, for an error IsOpenRefused accepts; "" for any other. Several
// lines, no trailing newline.
std::string OpenRefusedText(int error);

inline constexpr const char* kOpenRefusedCaption = Q5_TR_NOOP("Messages", "Q5 cannot be opened");
