#pragma once
// A host may set a locale of its own: a GUI toolkit calls setlocale(LC_ALL, "")
// on start, and some hosts set the C++ global locale too. German writes a
// decimal comma and groups thousands with a dot, so "1.5" and "1.234" read
// differently there. The locale is built for the test from the system's
// sources into a folder of its own; without them the test is skipped.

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

    GermanLocale() : dir_("host_locale") {
        if (dir_.dir().empty()) return;
        const std::string made = "localedef -i de_DE -f UTF-8 '" + (dir_ / kName).string() + "' >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0) return;
        setenv("LOCPATH", dir_.dir().c_str(), 1);
        available_ = std::setlocale(LC_NUMERIC, kName) != nullptr;
        std::setlocale(LC_NUMERIC, "C");
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        std::locale::global(std::locale::classic());
        unsetenv("LOCPATH");
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    bool available() const { return available_; }

    // As a host that sets both: the C functions and the C++ streams' default.
    void Use() const {
        std::setlocale(LC_ALL, kName);
        std::locale::global(std::locale(kName));
    }

private:
    TempDir dir_;
    bool available_ = false;
};
