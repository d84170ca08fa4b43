#pragma once

// Where the drivers click on the till's fixed 602 x 480 window, in window
// coordinates, and what each click brings on the stream. The layout is fixed
// pixel for pixel (the main panel's tests hold it), and a click that missed
// would bring other bytes, which the drivers check.

#include <string>

namespace till {

// "Sandwich", the first item of the first category page.
constexpr int kItemX = 16 + 316 + 62;
constexpr int kItemY = 10 + 36 + 47 + 60;
// "Cancel", third of the control buttons.
constexpr int kCancelX = 16 + 156 + 37;
constexpr int kCancelY = 10 + 426 + 14;

const std::string kStartLine = "Tavro Transaction Start\n";
const std::string kItemLine = "Sandwich x 1\t\t\t\t$8\n";
const std::string kCancelLine = "=== CANCEL ===\n";

} // namespace till
