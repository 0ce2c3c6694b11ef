#include "algorithm/Libapi3d.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <thread>

#include <opencv2/calib3d.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "utils/Log.h"
#include "utils/Timing.h"

std::vector<cv::Point2d> Cal3D::dstPoints2D;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kProjectOp = "Cal3D::LibapiCloudPointsPorject";
constexpr size_t kReservedPoints = 1500000;
constexpr double kMargin = 100.0;
const cv::Size kShowSize(934, 700);
// A thread per 64 Ki points at most: below that, starting a thread costs more
// than its share of the work saves (a real frame has up to 600,000 points).
constexpr size_t kMinPointsPerThread = size_t(1) << 16;
constexpr size_t kMaxProjectThreads = 8;

// projectPoints only takes a 3x3 single-channel float or double matrix.
bool IsCameraMatrix(const cv::Mat& m)
{
    return m.rows == 3 && m.cols == 3 && m.channels() == 1 &&
           (m.depth() == CV_32F || m.depth() == CV_64F);
}

// Plain pinhole projection (no rotation, no translation, no distortion) of
// points[0, count) into pixels[0, count). projectPoints works point by point
// with the same matrices, so a range projected on its own gives every point
// the very pixel, bit for bit, that the whole list gives.
void ProjectRange(const cv::Point3d* points, size_t count, const cv::Mat& cameraMatrix, cv::Point2d* pixels)
{
    const cv::Mat rvec = cv::Mat::zeros(1, 3, CV_32F);
    const cv::Mat tvec = cv::Mat::zeros(3, 1, CV_32F);
    const cv::Mat distCoeffs = cv::Mat::zeros(1, 5, CV_32F);
    const cv::Mat in(static_cast<int>(count), 1, CV_64FC3, const_cast<cv::Point3d*>(points));
    cv::Mat out(static_cast<int>(count), 1, CV_64FC2, pixels);
    cv::projectPoints(in, rvec, tvec, cameraMatrix, distCoeffs, out, cv::noArray(), 0.0);
    if (out.data != reinterpret_cast<uchar*>(pixels))
        out.copyTo(cv::Mat(static_cast<int>(count), 1, CV_64FC2, pixels));
}

void Project(const std::vector<cv::Point3d>& points, const cv::Mat& cameraMatrix,
             std::vector<cv::Point2d>& pixels)
{
    pixels.resize(points.size());
    if (!points.empty())
        ProjectRange(points.data(), points.size(), cameraMatrix, pixels.data());
}

size_t ThreadsFor(size_t points)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<size_t>(1, std::min({kMaxProjectThreads, cores, points / kMinPointsPerThread}));
}

// Runs work(k) for k in [0, count) on count threads (k = 0 on the caller's)
// and rethrows the first exception on the caller's thread after all ended.
template <class F>
void OnThreads(size_t count, F&& work)
{
    std::vector<std::exception_ptr> errors(count);
    auto guarded = [&](size_t k) {
        try {
            work(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (size_t k = 1; k < count; ++k)
        threads.emplace_back(guarded, k);
    guarded(0);
    for (std::thread& t : threads)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

// A four-point polygon with its bounding box. A point outside the box cannot
// be strictly inside, and pointPolygonTest never says it is, so the box test
// skips the expensive call without changing any result.
struct Quad {
    size_t index;
    const std::vector<cv::Point2f>* points;
    float minX, maxX, minY, maxY;

    bool InBox(const cv::Point2f& pt) const
    {
        return pt.x >= minX && pt.x <= maxX && pt.y >= minY && pt.y <= maxY;
    }
    bool Contains(const cv::Point2f& pt) const
    {
        return InBox(pt) && cv::pointPolygonTest(*points, pt, false) > 0.0;
    }
};

std::vector<Quad> Quads(const std::vector<std::vector<cv::Point2f>>& polygons)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<Quad> quads;
    for (size_t j = 0; j < polygons.size(); ++j) {
        const std::vector<cv::Point2f>& poly = polygons[j];
        if (poly.size() != 4)
            continue;
        Quad q{j, &poly, kInf, -kInf, kInf, -kInf};
        bool finite = true;
        for (const cv::Point2f& v : poly) {
            finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
            q.minX = std::min(q.minX, v.x);
            q.maxX = std::max(q.maxX, v.x);
            q.minY = std::min(q.minY, v.y);
            q.maxY = std::max(q.maxY, v.y);
        }
        // No box can be trusted around a corner that is not a number.
        if (!finite) {
            q.minX = q.minY = -kInf;
            q.maxX = q.maxY = kInf;
        }
        quads.push_back(q);
    }
    return quads;
}

// The plates listed per cell of a coarse grid over the image: a point is
// tested only against the plates whose box meets its cell, in list order, so
// the first plate that holds it is still the one found. The lists are packed
// (offsets per cell into one index array) so a frame's lookups stay in cache.
class QuadGrid {
public:
    static constexpr float kCell = 64.0f;

    QuadGrid(const std::vector<Quad>& quads, int cols, int rows)
        : m_quads(quads),
          m_width(std::max(1, static_cast<int>(cols / kCell) + 1)),
          m_height(std::max(1, static_cast<int>(rows / kCell) + 1))
    {
        const size_t cells = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
        std::vector<uint32_t> counts(cells, 0);
        ForEachCell([&](size_t cell, uint32_t) { ++counts[cell]; });
        m_offsets.assign(cells + 1, 0);
        for (size_t c = 0; c < cells; ++c)
            m_offsets[c + 1] = m_offsets[c] + counts[c];
        m_indices.resize(m_offsets[cells]);
        std::vector<uint32_t> fill(m_offsets.begin(), m_offsets.end() - 1);
        // Quads are visited in list order, so every cell's list is in list order.
        ForEachCell([&](size_t cell, uint32_t k) { m_indices[fill[cell]++] = k; });
    }

    // pt lies inside the image (the margin test ran first).
    const Quad* FirstContaining(const cv::Point2f& pt) const
    {
        const size_t cell = static_cast<size_t>(CellOf(pt.y, m_height)) * static_cast<size_t>(m_width) +
                            static_cast<size_t>(CellOf(pt.x, m_width));
        for (uint32_t o = m_offsets[cell]; o < m_offsets[cell + 1]; ++o) {
            const Quad& q = m_quads[m_indices[o]];
            if (q.Contains(pt))
                return &q;
        }
        return nullptr;
    }

private:
    template <class F>
    void ForEachCell(F&& f) const
    {
        for (size_t k = 0; k < m_quads.size(); ++k) {
            const Quad& q = m_quads[k];
            const int x0 = CellOf(q.minX, m_width), x1 = CellOf(q.maxX, m_width);
            const int y0 = CellOf(q.minY, m_height), y1 = CellOf(q.maxY, m_height);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    f(static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x),
                      static_cast<uint32_t>(k));
        }
    }

    static int CellOf(float v, int count)
    {
        const double c = std::floor(static_cast<double>(v) / kCell);
        return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(count - 1)));
    }

    const std::vector<Quad>& m_quads;
    int m_width;
    int m_height;
    std::vector<uint32_t> m_offsets;
    std::vector<uint32_t> m_indices;
};

using Out2DLists = std::vector<std::vector<cv::Point2f>>;
using Out3DLists = std::vector<std::vector<cv::Point3f>>;

}  // namespace

int Cal3D::LibapiCloudPointsPorject(const std::vector<cv::Point3d>& src_points3D,
                                    const cv::Mat& cameraMatrix,
                                    const std::vector<std::vector<cv::Point2f>>& polygons,
                                    const cv::Mat& image,
                                    std::vector<std::vector<cv::Point2f>>& out2D,
                                    std::vector<std::vector<cv::Point3f>>& out3D)
{
    const auto start = Clock::now();
    if (src_points3D.empty() || cameraMatrix.empty()) {
        LOG_PRINT(2, kProjectOp, "src_points3D.size() == 0 || cameraMatrix.empty()");
        return kProjectNoInput;
    }
    if (!IsCameraMatrix(cameraMatrix)) {
        LOG_PRINT(2, kProjectOp, "cameraMatrix is %dx%d with %d channels, not 3x3",
                  cameraMatrix.rows, cameraMatrix.cols, cameraMatrix.channels());
        return kProjectNoInput;
    }
    if (dstPoints2D.empty())
        dstPoints2D.reserve(kReservedPoints);
    dstPoints2D.clear();
    const size_t n = src_points3D.size();
    dstPoints2D.resize(n);

    // Each thread projects and assigns one contiguous range of the points into
    // lists of its own; the ranges' lists are then appended in range order, so
    // every plate gets its points in the order of src_points3D, as one thread
    // would give them.
    const std::vector<Quad> quads = Quads(polygons);
    const size_t threads = ThreadsFor(n);
    std::vector<Out2DLists> parts2D(threads, Out2DLists(quads.size()));
    std::vector<Out3DLists> parts3D(threads, Out3DLists(quads.size()));
    {
        const QuadGrid grid(quads, image.cols, image.rows);
        const double maxX = image.cols - kMargin;
        const double maxY = image.rows - kMargin;
        OnThreads(threads, [&](size_t k) {
            const size_t begin = n * k / threads;
            const size_t end = n * (k + 1) / threads;
            if (begin == end)
                return;
            ProjectRange(&src_points3D[begin], end - begin, cameraMatrix, &dstPoints2D[begin]);
            if (quads.empty())
                return;
            for (size_t i = begin; i < end; ++i) {
                const cv::Point3d& q = src_points3D[i];
                // A point at or behind the camera projects mirrored and can land on a plate.
                if (!(q.z > 0.0))
                    continue;
                const cv::Point2d& px = dstPoints2D[i];
                if (!(kMargin < px.x && px.x < maxX && kMargin < px.y && px.y < maxY))
                    continue;
                const cv::Point2f pt(static_cast<float>(px.x), static_cast<float>(px.y));
                const Quad* const quad = grid.FirstContaining(pt);
                if (quad == nullptr)
                    continue;
                const size_t slot = static_cast<size_t>(quad - quads.data());
                parts3D[k][slot].emplace_back(static_cast<float>(q.x), static_cast<float>(q.y),
                                              static_cast<float>(q.z));
                parts2D[k][slot].push_back(pt);
            }
        });
    }
    if (dstPoints2D.empty()) {
        LOG_PRINT(2, kProjectOp, "dstPoints2D.empty()");
        return kProjectNoPixels;
    }

    // Every polygon has its output lists, even when the caller sized them short.
    if (out2D.size() < polygons.size())
        out2D.resize(polygons.size());
    if (out3D.size() < polygons.size())
        out3D.resize(polygons.size());
    for (size_t k = 0; k < threads; ++k) {
        for (size_t slot = 0; slot < quads.size(); ++slot) {
            std::vector<cv::Point2f>& to2D = out2D[quads[slot].index];
            std::vector<cv::Point3f>& to3D = out3D[quads[slot].index];
            to2D.insert(to2D.end(), parts2D[k][slot].begin(), parts2D[k][slot].end());
            to3D.insert(to3D.end(), parts3D[k][slot].begin(), parts3D[k][slot].end());
        }
    }
    PrintTiming("Cal3D::LibapiCloudPointsPorject", start);
    return 0;
}

int Cal3D::LibapiCloudPointsPorject(const std::vector<cv::Point3d>& src_points3D,
                                    const cv::Mat& cameraMatrix,
                                    std::vector<cv::Point2d>& dst2D,
                                    cv::Mat& xyzImage, bool show, cv::Mat& debugImage)
{
    const auto start = Clock::now();
    if (src_points3D.empty() || cameraMatrix.empty() || !IsCameraMatrix(cameraMatrix)) {
        LOG_PRINT(2, kProjectOp, "src_points3D.size() == 0 || cameraMatrix.empty()");
        return kProjectNoInput;
    }
    if (xyzImage.empty() || xyzImage.type() != CV_32FC3) {
        LOG_PRINT(2, kProjectOp, "xyzImage.empty() || xyzImage.type() != CV_32FC3");
        return kProjectNoInput;
    }
    if (show && (debugImage.empty() || debugImage.size() != xyzImage.size() || debugImage.depth() != CV_8U)) {
        LOG_PRINT(2, kProjectOp, "debugImage.empty() || debugImage.size() != xyzImage.size()");
        return kProjectNoInput;
    }
    dst2D.clear();
    Project(src_points3D, cameraMatrix, dst2D);
    if (dst2D.empty()) {
        LOG_PRINT(2, kProjectOp, "dstPoints2D.empty()");
        return kProjectNoPixels;
    }

    cv::Mat image_test_mask;
    if (show)
        image_test_mask = cv::Mat::zeros(xyzImage.size(), CV_8UC1);
    const size_t n = std::min(dst2D.size(), src_points3D.size());
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2d& px = dst2D[i];
        if (!(0.0 <= px.x && px.x < xyzImage.cols && 0.0 <= px.y && px.y < xyzImage.rows))
            continue;
        const int col = static_cast<int>(px.x);
        const int row = static_cast<int>(px.y);
        const cv::Point3d& q = src_points3D[i];
        xyzImage.at<cv::Vec3f>(row, col) =
            cv::Vec3f(static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z));
        if (show)
            image_test_mask.at<uint8_t>(row, col) = 255;
    }

    if (show) {
        cv::Mat test_im;
        cv::threshold(image_test_mask, test_im, 1, 255, cv::THRESH_BINARY);
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9));
        cv::dilate(test_im, test_im, kernel, cv::Point(-1, -1), 1);
        const cv::Mat image_test_red(debugImage.size(), debugImage.type(), cv::Scalar(0, 0, 255));
        cv::bitwise_and(debugImage, image_test_red, debugImage, test_im);
        cv::resize(debugImage, debugImage, kShowSize, 0, 0, cv::INTER_LINEAR);
        cv::imshow("test_src_im", debugImage);
        cv::waitKey(0);
    }
    PrintTiming("Cal3D::LibapiCloudPointsPorject", start);
    return 0;
}

int Cal3D::LibapiShowIm2D3D(const cv::Mat& image)
{
    // Nothing to show; resizing an empty image would throw.
    if (image.empty())
        return 0;
    cv::Mat im8;
    image.convertTo(im8, CV_MAKETYPE(CV_8U, image.channels()), 255.0);
    cv::resize(im8, im8, kShowSize, 0, 0, cv::INTER_LINEAR);
    im8 *= 1000;
    cv::imshow("im_2D3D", im8);
    cv::waitKey(0);
    return 0;
}

int Cal3D::LibapiCheckMat(const cv::Mat& image)
{
    if (image.empty()) {
        LOG_PRINT(2, "Cal3D::LibapiCheckMat", "image.empty()");
        return kProjectNoInput;
    }
    return 0;
}
