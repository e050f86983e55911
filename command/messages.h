#pragma once

namespace dedive {

// The only texts the command writes. puts adds the usage line's line break.
inline constexpr char usage_line[] = "Usage: dedive [-]8|[-]9 [pid]";
inline constexpr char open_failed_line[] = "OpenEvent() failed!\n";
inline constexpr char set_failed_line[] = "SetEvent() failed!\n";

inline constexpr int status_success = 0;
inline constexpr int status_usage = 1;
inline constexpr int status_failure = 2;

}  // namespace dedive
