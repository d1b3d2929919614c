#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <iostream>
#include <streambuf>

// Drops everything written to std::cout for the life of the object, so that log lines of the
// code under measurement neither flood the report nor cost terminal time.
class QuietStdout
{
public:
    QuietStdout() : saved(std::cout.rdbuf(&sink)) {}
    ~QuietStdout() { std::cout.rdbuf(saved); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    class NullBuffer : public std::streambuf
    {
    protected:
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    };

    NullBuffer sink;
    std::streambuf* saved;
};

#endif
