#pragma once
// A host may set a locale of its own: a GUI toolkit calls setlocale(LC_ALL, "")
// on start, and some hosts set the C++ global locale too. German writes a
// decimal comma and groups thousands with a dot, so "1.5" and "1.234" read
// differently there. The C locale is built for the test from the system's
// sources into a folder of its own (without them, C() is false); the C++
// streams get German number punctuation directly.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

#include "TempDir.h"

class GermanLocale {
public:
    static constexpr const char* kName = "de_DE.UTF-8";

    GermanLocale() : dir_("host_locale") {}
    ~GermanLocale() {
        std::setlocale(LC_NUMERIC, "C");
        std::locale::global(std::locale::classic());
        if (!dir_.dir().empty()) unsetenv("LOCPATH");
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    // As a host's setlocale: strtod and printf take the decimal comma. False
    // when no de_DE locale can be built here.
    bool UseInC() {
        if (dir_.dir().empty()) return false;
        const std::string made = "localedef -i de_DE -f UTF-8 '" + (dir_ / kName).string() + "' >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0) return false;
        setenv("LOCPATH", dir_.dir().c_str(), 1);
        return std::setlocale(LC_NUMERIC, kName) != nullptr;
    }

    // As a host's std::locale::global: every stream made later reads so.
    void UseInCpp() const { std::locale::global(std::locale(std::locale::classic(), new Numbers)); }

private:
    struct Numbers : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    TempDir dir_;
};
