// Every velmo program, for the tests that treat them all alike: install,
// faults, memcheck. Adding a program is one line here.
#pragma once

#include <ostream>
#include <string>

namespace vt {

struct Subject {
    const char *name;    // e.g. "velmo-shared"
    const char *window;  // its top-level window's WM_NAME
};

inline constexpr Subject subjects[] = {
    {"velmo-shared", "Velmo Window Program"},   {"velmo-writable", "Velmo Window Program"},
    {"velmo-stdmap", "Velmo Window Program"},   {"velmo-planes", "Velmo Window Program"},
    {"velmo-tracer", "velmora"},                {"velmo-dots", "velmora"},
    {"velmo-gallery", "Velmo Window Program"},
};

// For parameterised tests: "velmo-shared" becomes the case name "shared".
inline std::string subject_name(const Subject &s) { return std::string(s.name).substr(6); }
inline void PrintTo(const Subject &s, std::ostream *out) { *out << s.name; }

}  // namespace vt
