// Runs a check on each vector path this build and processor have, pinned in turn, then gives
// the widest back (header only).
#pragma once

#include "acquisition/vectorpath.h"

#include <gtest/gtest.h>

template <typename F>
void onEveryVectorPath(F f)
{
    for (TVectorPath path : {TVectorPath::Portable, TVectorPath::Sse2, TVectorPath::Avx2}) {
        if (!setVectorPath(path))
            continue;
        SCOPED_TRACE(static_cast<int>(path));
        f(path);
    }
    resetVectorPath();
}
