// Runs the whole command-line path on any argument vector and checks every outcome
// against a reading of the rules written apart from the command's own.
//
// Input: the first byte chooses the argument count (1 to 5, the program's name included)
// and what the event step answers; the rest, split at NUL bytes, gives the
// arguments after the program's name.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "command_sender.h"

namespace {

// Every answer the event step can give: set, not set, and each way of not opening.
constexpr dedive_error answers[] = {DEDIVE_OK,
                                    DEDIVE_ERROR_NOT_SET,
                                    DEDIVE_ERROR_NO_TARGET,
                                    DEDIVE_ERROR_SYSTEM,
                                    DEDIVE_ERROR_ACCESS_DENIED,
                                    DEDIVE_ERROR_NOT_AN_EVENT,
                                    DEDIVE_ERROR_INVALID_ARGUMENT};
constexpr int answer_count = sizeof answers / sizeof answers[0];

dedive_error answer = DEDIVE_OK;
int layer_calls = 0;
std::string layer_name;

int captured_out = -1;
int captured_err = -1;

struct Expected {
  int status;
  std::string out;
  std::string err;
  std::optional<std::string> event_name;  // what the layer must be given, if reached
};

const Expected usage{1, "Usage: dedive [-]8|[-]9 [pid]\n", "", std::nullopt};

Expected expected(const std::vector<std::string>& arguments) {
  if (arguments.size() < 1 || arguments.size() > 2) {
    return usage;
  }
  const char* signal_text = arguments[0].c_str();
  if (*signal_text == '-') {
    ++signal_text;
  }
  // strtoll saturates far beyond 32 bits, so nothing out of range can look like 9 or 8.
  const long long signal_number = std::strtoll(signal_text, nullptr, 10);
  if (signal_number != 9 && signal_number != 8) {
    return usage;
  }
  std::string name = signal_number == 9 ? "VQ_KILL_EVENT" : "VQ_INTERRUPT_EVENT";
  if (arguments.size() == 2) {
    name += "_" + arguments[1];
  }
  if (name.size() > 1023) {
    return usage;
  }
  // No target can have a text with a slash or a backslash: the event step is not reached.
  if (arguments.size() == 2 && arguments[1].find_first_of("/\\") != std::string::npos) {
    return {2, "", "OpenEvent() failed!\n", std::nullopt};
  }
  if (answer == DEDIVE_OK) {
    return {0, "", "", name};
  }
  if (answer == DEDIVE_ERROR_NOT_SET) {
    return {2, "", "SetEvent() failed!\n", name};
  }
  return {2, "", "OpenEvent() failed!\n", name};
}

std::string take(int fd) {
  std::string text;
  char chunk[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  return text;
}

// Runs the command with its standard output and error going to memory files.
int run_captured(int argc, char* argv[]) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(captured_out, 1);
  dup2(captured_err, 2);
  const int status = dedive::run_command(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return status;
}

void fail(const char* what, const std::string& got, const std::string& wanted) {
  std::fprintf(stderr, "%s: got \"%s\", wanted \"%s\"\n", what, got.c_str(), wanted.c_str());
  std::abort();
}

}  // namespace

namespace dedive {

// In place of the library's: the linker takes no other definition of it.
dedive_error set_event_from_command(const char* event_name) {
  ++layer_calls;
  layer_name = event_name;
  return answer;
}

}  // namespace dedive

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  captured_out = memfd_create("stdout", 0);
  captured_err = memfd_create("stderr", 0);
  return captured_out >= 0 && captured_err >= 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int argc = 1 + data[0] % 5;
  answer = answers[(data[0] / 5) % answer_count];

  std::vector<std::string> arguments(static_cast<std::size_t>(argc - 1));
  std::size_t next = 0;
  for (std::size_t i = 1; i < size && next < arguments.size(); ++i) {
    if (data[i] == 0) {
      ++next;
    } else {
      arguments[next] += static_cast<char>(data[i]);
    }
  }
  std::string program = "dedive";
  std::vector<char*> argv{program.data()};
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  layer_calls = 0;
  const int status = run_captured(argc, argv.data());
  const std::string out = take(captured_out);
  const std::string err = take(captured_err);

  const Expected wanted = expected(arguments);
  if (status != wanted.status) {
    fail("status", std::to_string(status), std::to_string(wanted.status));
  }
  if (out != wanted.out) {
    fail("standard output", out, wanted.out);
  }
  if (err != wanted.err) {
    fail("standard error", err, wanted.err);
  }
  if (layer_calls != (wanted.event_name ? 1 : 0)) {
    fail("calls of the event step", std::to_string(layer_calls), wanted.event_name ? "1" : "0");
  }
  if (wanted.event_name && layer_name != *wanted.event_name) {
    fail("event name", layer_name, *wanted.event_name);
  }
  return 0;
}
