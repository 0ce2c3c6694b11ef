// libFuzzer target for the INI reader: any input must parse without a crash,
// an assertion or a sanitizer report, its written form must read back to
// itself, and every name it holds must be found again by the look-ups.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/Ini/IniParser.h"

namespace {

std::string Written(const xini_file_t& doc) {
    std::ostringstream os;
    doc.write_to(os);
    return os.str();
}

const std::string& ScratchPath() {
    static const std::string path = "/tmp/ini_fuzz_" + std::to_string(getpid()) + ".ini";
    return path;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "IniParser_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream os(ScratchPath(), std::ios::binary | std::ios::trunc);
        os << text;
    }

    // Through a file, so the leading-byte scan runs too.
    xini_file_t doc(ScratchPath());
    Check(!doc.is_modified(), "a document only opened is marked modified");
    const std::string once = Written(doc);

    xini_file_t again("");
    std::istringstream is(once);
    again.parse_stream(is);
    Check(Written(again) == once, "the written form does not read back to itself");

    std::vector<xini_section_t*> sections;
    for (const auto& s : doc.sections()) sections.push_back(s.get());
    for (xini_section_t* s : sections) {
        Check(trim_section_name(s->name()) != s->name() || &doc[s->name()] == s,
              "a section is not found by its own name");
        std::vector<xini_keyvalue_t*> keys;
        for (const auto& n : s->nodes()) {
            if (n->ntype() == XINI_NTYPE_KEYVALUE) keys.push_back(static_cast<xini_keyvalue_t*>(n));
        }
        for (xini_keyvalue_t* kv : keys) {
            Check(&(*s)[kv->key()] == kv, "a key is not found by its own name");
            volatile int i = static_cast<int>(*kv);
            volatile float f = static_cast<float>(*kv);
            (void)i;
            (void)f;
        }
        if (keys.size() >= 2) {
            Check(!s->rename_key(keys[0], keys[1]->key()), "a rename onto a taken key succeeded");
            Check(s->rename_key(keys[0], keys[0]->key() + "_renamed") ||
                      s->find_key(keys[0]->key() + "_renamed") != nullptr,
                  "a rename onto a free key failed");
        }
    }
    // Renames marked the document; do not let closing write the scratch file back.
    doc.set_modified(false);
    doc.close_file();
    std::remove(ScratchPath().c_str());
    return 0;
}
