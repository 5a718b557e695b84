// velmo-protocol: what a program's conversation with the server cost, from
// an xtrace record of its connection: the round trips before its first
// drawing, each with why the client asked, then requests and round trips per
// event it answered.
//
//   velmo-protocol PROGRAM-NAME RECORD
//
// Exit status: 0, or 2 when the record cannot be read.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "protocol.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: velmo-protocol PROGRAM-NAME RECORD\n");
        return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
        fprintf(stderr, "velmo-protocol: cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    fputs(vt::protocol::report(argv[1], vt::protocol::summarize(lines)).c_str(), stdout);
    return 0;
}
