// Child program for the process executor's tests. Options, applied in this order:
//   --out N        write N bytes ('o', then a running counter pattern) to standard output
//   --err N        write N bytes to the error output
//   --text S       write S and a line feed to standard output
//   --cat          copy standard input to standard output until its end
//   --background S fork a grandchild that keeps the output pipes and sleeps S seconds
//   --sleep MS     sleep MS milliseconds
//   --signal SIG   kill itself with the signal number SIG
//   --exit C       exit with code C (default 0)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            std::_Exit(99);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Byte i of a stream is 'a' + i % 26: the tests check order and completeness.
void writePattern(int fd, long long total) {
    std::vector<char> buf(64 * 1024);
    long long done = 0;
    while (done < total) {
        const size_t n = static_cast<size_t>(std::min<long long>(buf.size(), total - done));
        for (size_t i = 0; i < n; ++i)
            buf[i] = static_cast<char>('a' + (done + static_cast<long long>(i)) % 26);
        writeAll(fd, buf.data(), n);
        done += static_cast<long long>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* val = i + 1 < argc ? argv[i + 1] : "0";
        if (opt == "--out") {
            writePattern(1, std::atoll(val));
            ++i;
        } else if (opt == "--err") {
            writePattern(2, std::atoll(val));
            ++i;
        } else if (opt == "--text") {
            writeAll(1, val, std::strlen(val));
            writeAll(1, "\n", 1);
            ++i;
        } else if (opt == "--cat") {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(0, buf, sizeof buf)) > 0)
                writeAll(1, buf, static_cast<size_t>(n));
        } else if (opt == "--background") {
            if (::fork() == 0) {
                ::sleep(static_cast<unsigned>(std::atoi(val)));
                std::_Exit(0);
            }
            ++i;
        } else if (opt == "--sleep") {
            ::usleep(static_cast<useconds_t>(std::atoi(val)) * 1000);
            ++i;
        } else if (opt == "--signal") {
            ::kill(::getpid(), std::atoi(val));
            ++i;
        } else if (opt == "--exit") {
            code = std::atoi(val);
            ++i;
        }
    }
    return code;
}
