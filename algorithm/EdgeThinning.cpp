/*
 * Turns 16-bit gradients into a thin 0/255 edge map in two stages. The row loop computes squared
 * magnitudes, keeps local maxima along the gradient direction and pushes strong ones on a stack as
 * seeds. Tracing then spreads from the seeds to weaker maxima touching them, and a last pass
 * converts map cells to pixels. Suppression runs one row behind the magnitudes because it needs
 * the row below.
 */
#include "algorithm/EdgeThinning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// tan(22.5 deg) in 15-bit fixed point.
constexpr std::int64_t kTan22Q15 = 13573;

// Map cell values.
constexpr std::uint8_t kCandidate = 0;  // local maximum above low, tracing may reach it
constexpr std::uint8_t kNoEdge = 1;     // tracing never enters it
constexpr std::uint8_t kEdge = 2;

// Squared magnitudes are kept in 64 bits: (-32768)^2 * 2 does not fit 32.
std::int64_t SquaredMagnitude(short gx, short gy) {
    const std::int64_t x = gx;
    const std::int64_t y = gy;
    return x * x + y * y;
}

// Grows the stack so that `needed` more pushes fit; the count is kept.
void EnsureRoom(std::vector<std::uint8_t*>& stack, std::size_t& maxsize,
                std::size_t count, std::size_t needed, bool rowGrowth) {
    if (count + needed <= maxsize) {
        return;
    }
    // A row may push far more than half growth gives: with maxsize 1024, count 1000 and 1920
    // columns, 1536 is too small, so 2920 is taken.
    maxsize = rowGrowth ? std::max(maxsize * 3 / 2, count + needed) : maxsize * 3 / 2;
    // maxsize >= 1024 keeps the half growth above `needed` (8) for tracing.
    stack.resize(maxsize);
}

}  // namespace

void SuppressAndTraceEdges(const cv::Mat& src, const cv::Mat& dx, const cv::Mat& dy,
                           int low, int high, cv::Mat& edge) {
    const int rows = src.rows;
    const int cols = src.cols;
    if (rows <= 0 || cols <= 0 || dx.type() != CV_16SC1 || dy.type() != CV_16SC1 ||
        dx.rows != rows || dx.cols != cols || dy.rows != rows || dy.cols != cols) {
        return;
    }
    edge.create(rows, cols, CV_8UC1);

    // Comparing squares avoids a square root; the sign of a threshold is lost, so -50 acts like
    // 50.
    const std::int64_t low2 = static_cast<std::int64_t>(low) * low;
    const std::int64_t high2 = static_cast<std::int64_t>(high) * high;

    const std::size_t mapstep = static_cast<std::size_t>(cols) + 2;
    const std::size_t magCells = 3 * mapstep;
    const std::size_t mapBytes = mapstep * (static_cast<std::size_t>(rows) + 2);
    // One allocation: three magnitude rows followed by the map.
    std::vector<std::int64_t> buffer(magCells + (mapBytes + sizeof(std::int64_t) - 1) /
                                                    sizeof(std::int64_t));
    std::int64_t* magRows[3] = {buffer.data() + 1, buffer.data() + mapstep + 1,
                                buffer.data() + 2 * mapstep + 1};
    std::uint8_t* const map = reinterpret_cast<std::uint8_t*>(buffer.data() + magCells);
    // Image row 0 is compared with this zero row above it, so pixels on the image's border can
    // still be maxima.
    std::fill(magRows[0] - 1, magRows[0] - 1 + mapstep, 0);
    std::fill(map, map + mapstep, kNoEdge);
    std::fill(map + mapstep * (static_cast<std::size_t>(rows) + 1),
              map + mapstep * (static_cast<std::size_t>(rows) + 2), kNoEdge);

    std::size_t maxsize =
        std::max<std::size_t>(1024, static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) / 10);
    std::vector<std::uint8_t*> stack(maxsize);
    std::size_t count = 0;

    // Iteration i loads magnitude row i and suppresses row i - 1. The extra pass at i == rows
    // loads zeros below the last row so that it is handled too.
    for (int i = 0; i <= rows; ++i) {
        std::int64_t* const fill = magRows[i == 0 ? 1 : 2];
        if (i < rows) {
            const short* const gx = dx.ptr<short>(i);
            const short* const gy = dy.ptr<short>(i);
            for (int j = 0; j < cols; ++j) {
                fill[j] = SquaredMagnitude(gx[j], gy[j]);
            }
            fill[-1] = 0;
            fill[cols] = 0;
        } else {
            std::fill(fill - 1, fill - 1 + mapstep, 0);
        }
        if (i == 0) {
            continue;
        }

        std::uint8_t* const m = map + mapstep * static_cast<std::size_t>(i) + 1;
        m[-1] = kNoEdge;
        m[cols] = kNoEdge;
        const std::int64_t* const above = magRows[0];
        const std::int64_t* const mag = magRows[1];
        const std::int64_t* const below = magRows[2];
        const short* const gx = dx.ptr<short>(i - 1);
        const short* const gy = dy.ptr<short>(i - 1);

        EnsureRoom(stack, maxsize, count, static_cast<std::size_t>(cols), true);

        bool prev = false;
        for (int j = 0; j < cols; ++j) {
            const std::int64_t M = mag[j];
            bool isMax = false;
            if (M > low2) {
                const int xs = gx[j];
                const int ys = gy[j];
                const std::int64_t x = std::abs(xs);
                const std::int64_t y = static_cast<std::int64_t>(std::abs(ys)) << 15;
                const std::int64_t tg22x = x * kTan22Q15;
                // For gx 100 and gy 30, y is 983040 and tg22x 1357300, so the gradient is nearly
                // horizontal and left and right are compared. Pairing > with >= keeps just the
                // leftmost of a run of equal magnitudes.
                if (y < tg22x) {
                    isMax = M > mag[j - 1] && M >= mag[j + 1];
                } else {
                    // tan(67.5 deg) is tan(22.5 deg) + 2, and 2x in this scale is x << 16.
                    const std::int64_t tg67x = tg22x + (x << 16);
                    if (y > tg67x) {
                        isMax = M > above[j] && M >= below[j];
                    } else {
                        // Gradients of equal sign lie along the down-right diagonal, so above-left
                        // and below-right are compared; opposite signs take the other diagonal.
                        const int s = (xs ^ ys) < 0 ? -1 : 1;
                        isMax = M > above[j - s] && M > below[j + s];
                    }
                }
            }
            if (isMax) {
                // A strong maximum later in a seed's run, or directly below an edge cell, stays a
                // candidate: tracing reaches it from there, which saves a push.
                if (!prev && M > high2 && m[j - static_cast<std::ptrdiff_t>(mapstep)] != kEdge) {
                    m[j] = kEdge;
                    stack[count++] = m + j;
                    prev = true;
                } else {
                    m[j] = kCandidate;
                }
            } else {
                prev = false;
                m[j] = kNoEdge;
            }
        }

        std::int64_t* const oldTop = magRows[0];
        magRows[0] = magRows[1];
        magRows[1] = magRows[2];
        magRows[2] = oldTop;
    }

    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(mapstep);
    // The kNoEdge border stops tracing, so these offsets never leave the map.
    const std::ptrdiff_t neighbours[8] = {-1,        1,        -step - 1, -step,
                                          -step + 1, step - 1, step,      step + 1};
    while (count > 0) {
        EnsureRoom(stack, maxsize, count, 8, false);
        std::uint8_t* const c = stack[--count];
        for (const std::ptrdiff_t off : neighbours) {
            if (c[off] == kCandidate) {
                // Marking before pushing lets a cell enter the stack at most once, so the loop
                // ends.
                c[off] = kEdge;
                stack[count++] = c + off;
            }
        }
    }

    for (int i = 0; i < rows; ++i) {
        const std::uint8_t* const m = map + mapstep * (static_cast<std::size_t>(i) + 1) + 1;
        std::uint8_t* const out = edge.ptr<std::uint8_t>(i);
        for (int j = 0; j < cols; ++j) {
            // Only kEdge has bit 1 set: 2 >> 1 is 1 and -1 becomes 255, while 0 and 1 give 0.
            out[j] = static_cast<std::uint8_t>(-(m[j] >> 1));
        }
    }
}
