// SPDX-License-Identifier: MIT
// A terminal for the Linux host in tests: standard input fed through a pipe, standard output kept in
// memory, and an environment of the test's choosing.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace sgtest {

class Terminal {
public:
    // typed must fit the pipe (a few KiB).
    explicit Terminal(const std::string& typed) {
        int fds[2];
        if (pipe(fds) != 0) abort();
        if (write(fds[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) abort();
        close(fds[1]);
        in = fdopen(fds[0], "r");
        out = open_memstream(&buf_, &len_);
    }
    ~Terminal() {
        fclose(in);
        fclose(out);
        free(buf_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::string Output() {
        fflush(out);
        return std::string(buf_, len_);
    }
    // What is left unread on standard input.
    std::string Unread() {
        std::string s;
        for (int c; (c = fgetc(in)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    FILE* in;
    FILE* out;

private:
    char* buf_ = nullptr;
    size_t len_ = 0;
};

struct Env {
    std::map<std::string, std::string> vars;
    std::function<const char*(const char*)> Lookup() const {
        return [this](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    }
};

}  // namespace sgtest
