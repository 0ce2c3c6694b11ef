#include "algorithm/EdgeThinning.h"

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Grad {
    int row;
    int col;
    int gx;
    int gy;
};

class Gradients {
public:
    Gradients(int rows, int cols)
        : dx(cv::Mat::zeros(rows, cols, CV_16SC1)), dy(cv::Mat::zeros(rows, cols, CV_16SC1)) {}

    Gradients& Set(const Grad& g) {
        dx.at<short>(g.row, g.col) = static_cast<short>(g.gx);
        dy.at<short>(g.row, g.col) = static_cast<short>(g.gy);
        return *this;
    }

    cv::Mat Run(int low, int high) const {
        // Garbage in the output shows that every pixel gets written.
        cv::Mat edge(dx.rows, dx.cols, CV_8UC1, cv::Scalar(7));
        SuppressAndTraceEdges(dx, dx, dy, low, high, edge);
        return edge;
    }

    cv::Mat dx;
    cv::Mat dy;
};

std::vector<cv::Point> EdgePixels(const cv::Mat& edge) {
    std::vector<cv::Point> pts;
    for (int i = 0; i < edge.rows; ++i) {
        for (int j = 0; j < edge.cols; ++j) {
            const unsigned char v = edge.at<unsigned char>(i, j);
            EXPECT_TRUE(v == 0 || v == 255) << "value " << int(v) << " at " << i << "," << j;
            if (v == 255) {
                pts.emplace_back(j, i);
            }
        }
    }
    return pts;
}

std::string Describe(const std::vector<cv::Point>& pts) {
    std::string s;
    for (const cv::Point& p : pts) {
        s += "(" + std::to_string(p.y) + "," + std::to_string(p.x) + ") ";
    }
    return s;
}

// Pixels as (row, col) pairs, in row-major order like EdgePixels.
std::vector<cv::Point> At(std::initializer_list<std::pair<int, int>> rc) {
    std::vector<cv::Point> pts;
    for (const auto& p : rc) {
        pts.emplace_back(p.second, p.first);
    }
    return pts;
}

struct MapCase {
    const char* name;
    int rows;
    int cols;
    std::vector<Grad> grads;
    int low;
    int high;
    std::vector<cv::Point> expected;
};

void RunTable(const std::vector<MapCase>& cases) {
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gradients g(c.rows, c.cols);
        for (const Grad& gr : c.grads) {
            g.Set(gr);
        }
        const std::vector<cv::Point> got = EdgePixels(g.Run(c.low, c.high));
        EXPECT_EQ(got, c.expected) << "got " << Describe(got);
    }
}

TEST(SuppressAndTraceEdges, ThresholdsAreStrict) {
    // An isolated pixel with a horizontal gradient of 10 has M = 100.
    RunTable({
        {"M equal to low2 is no candidate", 5, 5, {{2, 2, 10, 0}}, 10, 5, {}},
        {"M equal to high2 starts no edge", 5, 5, {{2, 2, 10, 0}}, 5, 10, {}},
        {"M above high2 is an edge", 5, 5, {{2, 2, 10, 0}}, 5, 9, At({{2, 2}})},
        {"negative gradient counts alike", 5, 5, {{2, 2, -10, 0}}, 5, 9, At({{2, 2}})},
        {"thresholds squared, so sign of low is irrelevant", 5, 5, {{2, 2, 10, 0}}, -10, 9, {}},
    });
}

TEST(SuppressAndTraceEdges, HysteresisFollowsWeakMaximaFromStrongOnes) {
    // A vertical line of horizontal-gradient maxima; M = 100 is weak for
    // high = 10, M = 400 strong.
    std::vector<Grad> weakLine;
    for (int r = 1; r <= 5; ++r) {
        weakLine.push_back({r, 3, 10, 0});
    }
    std::vector<Grad> seededBottom = weakLine;
    seededBottom.back().gx = 20;
    std::vector<Grad> gapped = seededBottom;
    gapped[1].gx = 0;  // row 2 breaks the line
    RunTable({
        {"weak line alone", 7, 7, weakLine, 5, 10, {}},
        {"weak line reached upwards from a strong end", 7, 7, seededBottom, 5, 10,
         At({{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}})},
        {"a gap stops the trace", 7, 7, gapped, 5, 10, At({{3, 3}, {4, 3}, {5, 3}})},
        {"diagonal neighbours are connected", 7, 7, {{1, 1, 20, 0}, {2, 2, 10, 0}, {3, 3, 10, 0}},
         5, 10, At({{1, 1}, {2, 2}, {3, 3}})},
    });
}

TEST(SuppressAndTraceEdges, EqualNeighboursAlongTheGradient) {
    RunTable({
        // Horizontal gradient: strictly above the left, at least the right.
        {"horizontal pair keeps the left", 5, 6, {{2, 2, 20, 0}, {2, 3, 20, 0}}, 5, 10,
         At({{2, 2}})},
        // Vertical gradient: strictly above the upper, at least the lower.
        {"vertical pair keeps the upper", 6, 5, {{2, 2, 0, 20}, {3, 2, 0, 20}}, 5, 10,
         At({{2, 2}})},
        {"isolated diagonal pixel stays", 6, 6, {{2, 2, 20, 20}}, 5, 10, At({{2, 2}})},
        // Same signs compare along the main diagonal, both strictly.
        {"main-diagonal pair both drop", 6, 6, {{2, 2, 20, 20}, {3, 3, 20, 20}}, 5, 10, {}},
        {"anti-diagonal pair both drop", 6, 6, {{2, 3, 20, -20}, {3, 2, 20, -20}}, 5, 10, {}},
        // Opposite signs compare along the anti-diagonal, so a main-diagonal
        // neighbour does not count.
        {"opposite signs ignore the main diagonal", 6, 6, {{2, 2, 20, -20}, {3, 3, 20, -20}}, 5,
         10, At({{2, 2}, {3, 3}})},
    });
}

TEST(SuppressAndTraceEdges, LinesOfStrongMaximaAreComplete) {
    // Along a row only the first maximum is pushed (prev) and under an edge
    // cell none is; tracing must still deliver the whole line.
    std::vector<Grad> row;
    std::vector<Grad> column;
    std::vector<std::pair<int, int>> rowPx;
    std::vector<std::pair<int, int>> colPx;
    for (int k = 0; k < 8; ++k) {
        row.push_back({3, k, 0, 50});
        column.push_back({k, 4, -50, 0});
    }
    std::vector<cv::Point> rowExpected;
    std::vector<cv::Point> colExpected;
    for (int k = 0; k < 8; ++k) {
        rowExpected.emplace_back(k, 3);
        colExpected.emplace_back(4, k);
    }
    RunTable({
        {"full row", 8, 8, row, 5, 10, rowExpected},
        {"full column", 8, 8, column, 5, 10, colExpected},
    });
}

TEST(SuppressAndTraceEdges, ImageBordersCompareAgainstZero) {
    RunTable({
        {"corners and sides", 5, 6,
         {{0, 0, 20, 0}, {0, 5, 0, 20}, {4, 0, 0, -20}, {4, 5, -20, 0}, {2, 0, 20, 0},
          {2, 5, 20, 20}},
         5, 10, At({{0, 0}, {0, 5}, {2, 0}, {2, 5}, {4, 0}, {4, 5}})},
        // Without border cells the left neighbour of (1, 0) would be the
        // last pixel of row 0.
        {"trace does not wrap around rows", 4, 6, {{1, 0, 20, 0}, {0, 5, 10, 0}}, 5, 10,
         At({{1, 0}})},
        {"trace does not wrap to the next row", 4, 6, {{1, 5, 20, 0}, {2, 0, 10, 0}}, 5, 10,
         At({{1, 5}})},
    });
}

TEST(SuppressAndTraceEdges, AllZeroGradientGivesAllZeroEdge) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 1), cv::Size(1, 9), cv::Size(33, 17)}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Gradients g(size.height, size.width);
        const cv::Mat edge = g.Run(0, 0);
        EXPECT_EQ(cv::countNonZero(edge), 0);
    }
}

TEST(SuppressAndTraceEdges, WideArithmeticAtTheInt16Extremes) {
    // M = 2 * 32768^2 = 2^31 does not fit 32 bits; 46340^2 < 2^31 < 46341^2.
    RunTable({
        {"most negative gradient is an edge", 5, 5, {{2, 2, -32768, -32768}}, 46340, 46340,
         At({{2, 2}})},
        {"thresholds whose squares exceed 32 bits", 5, 5, {{2, 2, -32768, -32768}}, 46341, 46341,
         {}},
        {"largest thresholds", 5, 5, {{2, 2, -32768, -32768}}, 2147483647, 2147483647, {}},
        // |gx| * 79109 overflows 32 bits for |gx| > 27146: the centre is
        // diagonal and its diagonal neighbours are zero, so it is a maximum
        // although the pixel straight above is stronger.
        {"large diagonal gradient stays diagonal", 5, 5, {{2, 2, 28000, 28000}, {1, 2, 30000, 30000}},
         100, 200, At({{1, 2}, {2, 2}})},
        {"large near-horizontal gradient", 5, 5, {{2, 2, 32767, 4000}, {2, 1, 32000, 0}}, 100,
         200, At({{2, 2}})},
    });
}

TEST(SuppressAndTraceEdges, StrongCheckerboardGrowsTheStackWhileThinning) {
    // Every other pixel is an isolated strong maximum: half of all pixels are
    // pushed, far above the initial max(1024, pixels / 10).
    const int n = 301;
    Gradients g(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = i % 2; j < n; j += 2) {
            g.Set({i, j, 30, 0});
        }
    }
    const cv::Mat edge = g.Run(5, 20);
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const unsigned char expected = ((i + j) % 2 == 0) ? 255 : 0;
            wrong += edge.at<unsigned char>(i, j) != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Plain statement of the result: local maxima above low, grouped by
// 8-connectivity; a group is an edge when one of its pixels is above high.
cv::Mat ReferenceEdges(const cv::Mat& dx, const cv::Mat& dy, int low, int high) {
    const int rows = dx.rows;
    const int cols = dx.cols;
    auto mag = [&](int i, int j) -> long long {
        if (i < 0 || j < 0 || i >= rows || j >= cols) {
            return 0;
        }
        const long long x = dx.at<short>(i, j);
        const long long y = dy.at<short>(i, j);
        return x * x + y * y;
    };
    const long long low2 = 1LL * low * low;
    const long long high2 = 1LL * high * high;
    cv::Mat cand = cv::Mat::zeros(rows, cols, CV_8UC1);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const long long m = mag(i, j);
            if (m <= low2) {
                continue;
            }
            const long long ax = std::abs(dx.at<short>(i, j));
            const long long ay = std::abs(dy.at<short>(i, j));
            bool isMax = false;
            if (ay * 32768 < ax * 13573) {
                isMax = m > mag(i, j - 1) && m >= mag(i, j + 1);
            } else if (ay * 32768 > ax * (13573 + 65536)) {
                isMax = m > mag(i - 1, j) && m >= mag(i + 1, j);
            } else {
                const int s = (dx.at<short>(i, j) < 0) != (dy.at<short>(i, j) < 0) ? -1 : 1;
                isMax = m > mag(i - 1, j - s) && m > mag(i + 1, j + s);
            }
            cand.at<unsigned char>(i, j) = isMax ? 1 : 0;
        }
    }
    cv::Mat out = cv::Mat::zeros(rows, cols, CV_8UC1);
    std::vector<cv::Point> todo;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            if (cand.at<unsigned char>(i, j) && mag(i, j) > high2 && !out.at<unsigned char>(i, j)) {
                out.at<unsigned char>(i, j) = 255;
                todo.emplace_back(j, i);
                while (!todo.empty()) {
                    const cv::Point p = todo.back();
                    todo.pop_back();
                    for (int di = -1; di <= 1; ++di) {
                        for (int dj = -1; dj <= 1; ++dj) {
                            const int y = p.y + di;
                            const int x = p.x + dj;
                            if (y >= 0 && x >= 0 && y < rows && x < cols &&
                                cand.at<unsigned char>(y, x) && !out.at<unsigned char>(y, x)) {
                                out.at<unsigned char>(y, x) = 255;
                                todo.emplace_back(x, y);
                            }
                        }
                    }
                }
            }
        }
    }
    return out;
}

TEST(SuppressAndTraceEdges, RandomGradientsMatchTheReference) {
    // Random gradients give large 8-connected groups of candidates: the trace
    // outgrows the initial stack (300 x 300) and long runs of strong maxima,
    // strong maxima under edges, every direction class and sign occur.
    struct Case {
        int rows;
        int cols;
        int range;  // gradients in [-range, range]
        int low;
        int high;
    };
    const Case cases[] = {
        {300, 300, 20, 5, 20}, {100, 100, 20, 5, 20}, {1, 64, 50, 10, 30},
        {64, 1, 50, 10, 30},   {37, 53, 32767, 5000, 20000},
    };
    cv::RNG rng(20270101);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " range " +
                     std::to_string(c.range));
        Gradients g(c.rows, c.cols);
        rng.fill(g.dx, cv::RNG::UNIFORM, -c.range, c.range + 1);
        rng.fill(g.dy, cv::RNG::UNIFORM, -c.range, c.range + 1);
        const cv::Mat edge = g.Run(c.low, c.high);
        const cv::Mat expected = ReferenceEdges(g.dx, g.dy, c.low, c.high);
        EXPECT_GT(cv::countNonZero(expected), 0);
        EXPECT_EQ(cv::countNonZero(edge != expected), 0);
    }
}

TEST(SuppressAndTraceEdges, MismatchedInputsLeaveTheEdgeMapAlone) {
    const cv::Mat src(4, 5, CV_8UC1);
    const cv::Mat good = cv::Mat::zeros(4, 5, CV_16SC1);
    const cv::Mat wrongType = cv::Mat::zeros(4, 5, CV_32SC1);
    const cv::Mat wrongSize = cv::Mat::zeros(5, 4, CV_16SC1);
    for (const auto& [name, dx, dy] :
         {std::make_tuple("dx type", wrongType, good), std::make_tuple("dy size", good, wrongSize)}) {
        SCOPED_TRACE(name);
        cv::Mat edge(4, 5, CV_8UC1, cv::Scalar(7));
        SuppressAndTraceEdges(src, dx, dy, 1, 2, edge);
        EXPECT_EQ(cv::countNonZero(edge != 7), 0);
    }
    // An unallocated edge map is created at the source's size.
    cv::Mat edge;
    SuppressAndTraceEdges(src, good, good, 1, 2, edge);
    EXPECT_EQ(edge.size(), src.size());
    EXPECT_EQ(edge.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(edge), 0);
}

}  // namespace
