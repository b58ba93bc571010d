#pragma once
// Starting other programs: the one place the program creates processes.
//
// A Command says what to run and where its standard streams go; one of
// three calls runs it:
//   spawnDetached  starts it and returns (its exit is collected in the
//                  background, so no zombie is left);
//   runAndWait     starts it and waits for its end;
//   runCaptured    the same, and answers what it wrote to the streams
//                  marked Output::capture().
// Every child starts with no signal blocked, every signal at its default,
// and no descriptor of this process beyond its three standard streams: a
// socket or pipe of the program must not outlive it in what it started.
// The arguments reach the program as they are; no shell reads them.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

// Where the child's standard input comes from.
struct Input {
  enum class Kind { Inherit, Null, Fd, Text };
  Kind kind = Kind::Inherit;
  int fd = -1;       // Fd: stays the caller's to close
  std::string text;  // Text: written to it through a pipe, then closed

  static Input inherit() { return {}; }
  static Input null() { return make(Kind::Null); }
  static Input from(int fd) {
    Input i = make(Kind::Fd);
    i.fd = fd;
    return i;
  }
  static Input of(std::string text) {
    Input i = make(Kind::Text);
    i.text = std::move(text);
    return i;
  }

 private:
  static Input make(Kind k) {
    Input i;
    i.kind = k;
    return i;
  }
};

// Where one of the child's output streams goes.
struct Output {
  enum class Kind { Inherit, Null, Append, Capture, Merged };
  Kind kind = Kind::Inherit;
  std::string path;  // Append: the file, made (0644) when missing

  static Output inherit() { return {}; }
  static Output null() { return make(Kind::Null); }
  static Output appendTo(std::string path) {
    Output o = make(Kind::Append);
    o.path = std::move(path);
    return o;
  }
  // Only runCaptured takes it.
  static Output capture() { return make(Kind::Capture); }
  // Joins the other stream, wherever that one goes (2>&1 for errors, 1>&2
  // for the output). Not both at once.
  static Output merged() { return make(Kind::Merged); }

 private:
  static Output make(Kind k) {
    Output o;
    o.kind = k;
    return o;
  }
};

// The child's place among the processes.
enum class Group {
  Same,     // this process's group and session
  Own,      // a process group of its own, in this session
  Session,  // a session of its own: no terminal, none of its signals
};

struct Command {
  std::vector<std::string> argv;                // argv[0] is the program
  std::optional<std::vector<std::string>> env;  // "NAME=value"s; none: this process's own
  bool searchPath = false;                      // argv[0] without '/' looked up in PATH
  std::string dir;                              // working folder; empty: this process's
  Input in;
  Output out, err;
  Group group = Group::Same;
  // runAndWait and runCaptured: past this the child's whole process group
  // is killed (the child then gets a group of its own if it had none).
  // Zero: no limit.
  std::chrono::milliseconds timeLimit{0};
  // runCaptured keeps at most this much of each captured stream.
  std::size_t keep = 64 * 1024;
};

// How the child ended.
struct Exit {
  int code = -1;          // its exit status; -1 when a signal ended it
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed at the time limit

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
};

struct Captured {
  Exit exit;
  std::string stdOut, stdErr;  // what was captured of each, up to keep bytes
};

// Error texts: "fork/exec <program>: <reason>" when it could not start,
// "wait <program>: <reason>" when its end was lost, the system's text for a
// pipe that could not be made, and a plain sentence for a Command these
// calls do not take. When the start itself failed and startErrno is given,
// it receives the system's error number (0 for every other failure).
base::Result<pid_t> spawnDetached(const Command& cmd, int* startErrno = nullptr);
base::Result<Exit> runAndWait(const Command& cmd, int* startErrno = nullptr);
base::Result<Captured> runCaptured(const Command& cmd, int* startErrno = nullptr);

}  // namespace base
