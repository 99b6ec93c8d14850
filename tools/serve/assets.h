// The page's files, embedded in qvctl at build time (nothing is read from disk to serve).
#pragma once

#include <cstddef>

namespace qvctl::serve {

struct Asset {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};

extern const Asset kAssets[];
extern const size_t kAssetCount;

}  // namespace qvctl::serve
