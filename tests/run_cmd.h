// RunCmd runs a program without a shell and captures what it writes, so that
// a test can compare the whole of standard output, standard error and the
// exit status of the command.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

struct CmdResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

// RunCmd runs argv[0] with argv. Standard input is /dev/null. When stdoutPath
// is given, standard output goes to that file instead of being captured; when
// cwd is given, the program runs in that directory.
inline CmdResult RunCmd(const std::vector<std::string>& argv, const char* stdoutPath = nullptr,
                        const char* cwd = nullptr) {
  CmdResult r;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in = open("/dev/null", O_RDONLY);
    int out = stdoutPath ? open(stdoutPath, O_WRONLY) : outPipe[1];
    if (in < 0 || out < 0) _exit(127);
    if (cwd && chdir(cwd) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(errPipe[1], 2);
    execv(args[0], args.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* dst[2] = {&r.out, &r.err};
  int live = pid > 0 ? 2 : 0;
  while (live > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        live--;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  return r;
}
