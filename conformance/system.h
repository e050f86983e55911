#pragma once

// What the conformance kit asks of the platform, one file per platform
// (system_<platform>.cpp): running the program it checks and reading its lines, and looking
// at, or planting, what stands under an event's name. The cases are the same everywhere.

#include <dedive/target.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace conformance {

// A program under check, its standard output read a line at a time.
struct Process;
struct Ending {
  void operator()(Process* process) const;  // kills it if it still runs, and reaps it
};
using Running = std::unique_ptr<Process, Ending>;

// Starts the command with DEDIVE_INSTANCE=instance_text (UTF-8) in its environment; its
// standard input is empty, its standard error the kit's. Null if it could not start.
Running start(const std::vector<std::string>& command, const std::string& instance_text);

// The next line that is not empty, without its line break, or nothing at its end or after
// timeout_ms.
std::optional<std::string> read_line(Process& process, int timeout_ms);

// Its exit status once it has ended, or nothing after timeout_ms.
std::optional<int> wait_exit(Process& process, int timeout_ms);

// Fills the pipe of its standard output, so that its next line waits to be written until the
// kit reads again (read_line passes over the filler, empty lines); false where this cannot
// be done here.
bool clog_output(const Process& process);

// How many sets are pending on the event (POSIX: the bytes in its FIFO), taking none; -1
// where this cannot be told.
int pending_sets(const std::string& event_name);

// Ends it at once, as SIGKILL or TerminateProcess does, and reaps it.
void kill_hard(Process& process);

// Stops every thread of it, or lets them go on; false where this cannot be done.
bool pause(const Process& process, bool paused);

// Runs the command (UTF-8) to its end, as another user when asked: its exit status,
// not_started when it could not be started, or not_ended when it did not end within
// timeout_ms (it is then killed).
constexpr int not_started = -2;
constexpr int not_ended = -1;
int run(const std::vector<std::string>& command, int timeout_ms, bool as_other_user);

// Why the kit cannot run a program as another user here, or "" when it can.
std::string no_other_user();

// What stands under an event's name.
enum class Kind { nothing, event, file, directory, link, socket, fifo_without_reader, other };
struct Found {
  Kind kind = Kind::nothing;
  std::string problem;      // what is wrong with a target's event: its owner, its rights
  std::string fingerprint;  // all that a change to it would change
};
Found look(const std::string& event_name);

// The same for a POSIX target's lock file (the kill event's name given), which must be held;
// "" where the platform has none.
std::string lock_problem(const std::string& kill_event_name);

// Names in the events' folder (POSIX) holding the text, other than its two events'.
std::vector<std::string> others_named(const std::string& text);

// Where a live target keeps its lock file (POSIX), or "" where the protocol has none.
std::string lock_path(const std::string& kill_event_name);

// Plants an object of that kind under the name (a link points at the event named
// link_to); false if it could not. remove_planted takes it away.
bool plant(const std::string& event_name, Kind kind, const std::string& link_to = "");
void remove_planted(const std::string& event_name);

// Plants a live event under the literal name, wherever a path or a namespace takes it (on
// POSIX a "/" in it makes the folder before it), so that a sender that does not refuse such
// a name, or pins no owner, sets it; of another user's when asked (POSIX, as root); false
// where it cannot be made here. planted_sets takes its
// pending sets and counts them; remove_planted takes it away.
bool plant_live_event(const std::string& event_name, bool other_users = false);
int planted_sets(const std::string& event_name);

// An event opened for setting and held open, as a user granted the right to set may hold a
// target's (POSIX: a write end of its FIFO). set() sets through it: false when that fails.
class HeldEvent {
 public:
  explicit HeldEvent(const std::string& event_name);
  ~HeldEvent();
  HeldEvent(const HeldEvent&) = delete;
  HeldEvent& operator=(const HeldEvent&) = delete;
  bool opened() const;
  bool set();

 private:
  int fd_ = -1;             // POSIX
  void* handle_ = nullptr;  // Windows
};

// Why what is held of a dead target cannot be checked here, or "" where it can (POSIX).
std::string no_held_events();

// Puts this user, as a sender pinned to the target's owner names it (POSIX: the decimal
// uid), in the kit's environment as DEDIVE_OWNER, which every run inherits; false where the
// kit pins none.
bool pin_own_user();

// The kinds that can be planted here, for the cases that plant them, and what an object of
// another kind is here ("mutex" on Windows, where that is what the kit plants).
std::vector<Kind> plantable();
const char* other_kind_name();

// How many sets the kit's own target has pending on the event of that request, taking
// them: on POSIX the bytes, on Windows 1 for a set event.
int take_sets(dedive_target* target, dedive_request request);

// The longest instance text a target must take here, in characters of the sample alphabet.
int longest_text();

// The security descriptor of a target whose events may be opened to set them and for nothing
// else (Windows), so that a sender that asks for more rights fails; nullptr on POSIX.
const char* set_only_sddl();

// The security descriptor of a target that grants its own user no right to set (Windows),
// or nullptr where a target of the kit's own user cannot deny it (POSIX: another user).
const char* deny_own_user_sddl();

// The kit's own process ID, which its instance texts carry.
long current_process();

// Whether the platform compares event names as UTF-16, with best-fit decoys to check.
bool has_best_fit();

}  // namespace conformance
