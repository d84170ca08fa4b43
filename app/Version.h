#pragma once

// The version that the About box and --version show.
constexpr char TillVersion[] = "1.0.0-0006";
