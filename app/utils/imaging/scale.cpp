// Separable Lanczos3 resampling that holds nothing of the source: each incoming row is filtered
// horizontally and added at once, weighted, into the destination rows it touches. Weights come from
// a tabulated kernel as they are needed, so memory follows the destination size, never the source's
// (a 1 x 50,000,000 image costs what a 1 x 96 one does). Colours are carried premultiplied by alpha
// and divided back out at the end. With box averaging first, incoming pixels are summed into integer
// boxes (a row of boxes gathers its source rows, then goes to the filter as one row), so that the
// filter sees about twice the target instead of the whole source.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/utils/imaging/image.h"

namespace utils {
namespace {

constexpr double kRadius = 3.0;
constexpr int kKernelSteps = 4096;  // samples per unit of distance
// The horizontal weights are kept when there are at most this many (4 MiB), else computed per row.
constexpr size_t kMaxKeptWeights = size_t(1) << 20;
// The widest box, per axis: its sum of alpha-weighted colours (255 * 255 each) fits 32 bits, and the
// float sums of a row of boxes stay exact to well under a level.
constexpr int kMaxBox = 4096;

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= kRadius) return 0.0;
    const double px = std::numbers::pi * x;
    return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

using KernelTable = std::array<float, size_t(kRadius) * kKernelSteps + 2>;

const KernelTable& kernelTable() {
    static const KernelTable table = [] {
        KernelTable t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = float(lanczos3(double(i) / kKernelSteps));
        return t;
    }();
    return table;
}

// The kernel at distance `x`, linearly interpolated between the table's samples.
float kernel(double x) {
    const double at = std::abs(x) * kKernelSteps;
    if (at >= kRadius * kKernelSteps) return 0.0f;
    const auto i = size_t(at);
    const float f = float(at - double(i));
    const KernelTable& t = kernelTable();
    return t[i] + f * (t[i + 1] - t[i]);
}

// The first of the pixels first, first + step, ... at or after `lo`.
int firstAtOrAfter(int lo, int first, int step) {
    return lo <= first ? first : lo + (step - (lo - first) % step) % step;
}

uint8_t toByte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

// Where each destination index reads from. When shrinking, the kernel is stretched by the reduction
// factor so that every source sample contributes (no aliasing from skipped pixels). Positions are in
// source samples; a box sits at the centre of the samples it holds.
Lanczos3Scaler::Axis Lanczos3Scaler::makeAxis(int src, int dst, int box) {
    Axis axis;
    axis.box = box;
    axis.src = src;
    axis.scale = double(src) / dst;
    axis.stretch = std::max(1.0, axis.scale / box);
    const int boxes = (src - 1) / box + 1;
    const double support = kRadius * axis.stretch;
    const int taps = int(std::ceil(2 * support)) + 2;
    axis.lo.resize(size_t(dst));
    axis.hi.resize(size_t(dst));
    for (int i = 0; i < dst; ++i) {
        const double center = (i + 0.5) * axis.scale / box;
        const int lo = std::max(0, int(std::floor(center - support)));
        axis.lo[size_t(i)] = lo;
        axis.hi[size_t(i)] = std::max(lo, std::min({boxes, int(std::ceil(center + support)), lo + taps}));
    }
    return axis;
}

// What each destination index's weights add up to, to normalise by; taken at the end, so that a
// file that fails halfway never pays for it.
std::vector<float> Lanczos3Scaler::Axis::norms() const {
    std::vector<float> out(lo.size());
    for (size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (int j = lo[i]; j < hi[i]; ++j)
            sum += weight(int(i), j);
        out[i] = sum != 0 ? float(1 / sum) : 1.0f;
    }
    return out;
}

float Lanczos3Scaler::Axis::weight(int i, int k) const {
    const double position = (double(k) * box + std::min(double(k + 1) * box, double(src))) / 2;
    return kernel((position - (i + 0.5) * scale) / (box * stretch));
}

// Box averaging pays when a box holds at least two samples; it stops at twice the target.
Lanczos3Scaler::Lanczos3Scaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight, Reduction reduction)
    : srcWidth_(std::max(srcWidth, 1)),
      srcHeight_(std::max(srcHeight, 1)),
      dstWidth_(std::max(dstWidth, 1)),
      dstHeight_(std::max(dstHeight, 1)) {
    const auto boxOf = [reduction](int src, int dst) {
        if (reduction == Reduction::Exact) return 1;
        return int(std::clamp<int64_t>(src / (2 * int64_t(std::min(dst, src))), 1, kMaxBox));
    };
    horizontal_ = makeAxis(srcWidth_, dstWidth_, boxOf(srcWidth_, dstWidth_));
    vertical_ = makeAxis(srcHeight_, dstHeight_, boxOf(srcHeight_, dstHeight_));
    boxedWidth_ = (srcWidth_ - 1) / horizontal_.box + 1;
    line_.resize(size_t(dstWidth_) * 4);
    sums_.assign(size_t(dstWidth_) * size_t(dstHeight_) * 4, 0.0f);
    size_t weights = 0;
    for (int x = 0; x < dstWidth_; ++x)
        weights += size_t(horizontal_.hi[size_t(x)] - horizontal_.lo[size_t(x)]);
    // Boxes are few (about twice the target): their weights are always kept.
    if (weights > kMaxKeptWeights && !boxed()) return;
    premultiplied_.resize(size_t(boxedWidth_) * 4);
    kept_.reserve(weights);
    for (int x = 0; x < dstWidth_; ++x) {
        keptAt_.push_back(kept_.size());
        for (int j = horizontal_.lo[size_t(x)]; j < horizontal_.hi[size_t(x)]; ++j)
            kept_.push_back(horizontal_.weight(x, j));
    }
}

void Lanczos3Scaler::AddRow(const uint8_t* rgba) {
    if (rowsAdded_ >= srcHeight_) return;
    AddPixels(rowsAdded_++, rgba, 0, 1);
}

void Lanczos3Scaler::AddPixels(int y, const uint8_t* rgba, int first, int step) {
    if (y < 0 || y >= srcHeight_ || first < 0 || step < 1) return;
    if (boxed()) return addToBoxes(y, rgba, first, step);
    filterRow(rgba, first, step);
    addFiltered(y);
}

// line_ added, weighted, into the destination rows whose window holds row (or row of boxes) y; they
// form one run.
void Lanczos3Scaler::addFiltered(int y) {
    const auto from = std::ranges::upper_bound(vertical_.hi, y);
    const size_t stride = size_t(dstWidth_) * 4;
    for (auto i = size_t(from - vertical_.hi.begin()); i < size_t(dstHeight_) && vertical_.lo[i] <= y; ++i) {
        const float w = vertical_.weight(int(i), y);
        float* out = &sums_[i * stride];
        for (size_t k = 0; k < stride; ++k)
            out[k] += w * line_[k];
    }
}

// The pixels first, first + step, ... of source row y summed into their boxes; a row of boxes that
// has all its pixels goes on to the filter.
void Lanczos3Scaler::addToBoxes(int y, const uint8_t* rgba, int first, int step) {
    const int boxY = y / vertical_.box;
    BoxRow& row = boxRows_[boxY];
    if (row.sums.empty()) row.sums.assign(size_t(boxedWidth_) * 4, 0.0f);
    const int boxX = horizontal_.box;
    for (int k = 0; k < boxedWidth_; ++k) {
        const int end = int(std::min<int64_t>(srcWidth_, int64_t(k + 1) * boxX));
        uint32_t r = 0, g = 0, b = 0, a = 0;
        for (int j = firstAtOrAfter(k * boxX, first, step); j < end; j += step) {
            const uint8_t* p = rgba + size_t(j) * 4;
            const uint32_t alpha = p[3];
            r += p[0] * alpha, g += p[1] * alpha, b += p[2] * alpha, a += alpha;
        }
        float* s = &row.sums[size_t(k) * 4];
        s[0] += float(r), s[1] += float(g), s[2] += float(b), s[3] += float(a);
    }
    if (first < srcWidth_) row.pixels += (srcWidth_ - first - 1) / step + 1;
    const int rows = std::min(vertical_.box, srcHeight_ - boxY * vertical_.box);
    if (row.pixels < int64_t(rows) * srcWidth_) return;
    emitBoxRow(boxY, row);
    boxRows_.erase(boxY);
}

// A row of boxes as averages, colours premultiplied as the filter takes them; pixels never added
// count as transparent.
void Lanczos3Scaler::emitBoxRow(int y, const BoxRow& row) {
    const int rows = std::min(vertical_.box, srcHeight_ - y * vertical_.box);
    for (int k = 0; k < boxedWidth_; ++k) {
        const int width =
            int(std::min<int64_t>(srcWidth_, int64_t(k + 1) * horizontal_.box) - k * horizontal_.box);
        const float unit = 1.0f / (float(width) * float(rows));
        const float* s = &row.sums[size_t(k) * 4];
        float* q = &premultiplied_[size_t(k) * 4];
        q[0] = s[0] * unit / 255, q[1] = s[1] * unit / 255, q[2] = s[2] * unit / 255, q[3] = s[3] * unit;
    }
    filterPremultiplied(0, 1);
    addFiltered(y);
}

void Lanczos3Scaler::premultiply(const uint8_t* rgba, int first, int step) {
    for (int j = first; j < srcWidth_; j += step) {
        const uint8_t* p = rgba + size_t(j) * 4;
        float* q = &premultiplied_[size_t(j) * 4];
        const float k = p[3] * (1.0f / 255.0f);
        q[0] = p[0] * k, q[1] = p[1] * k, q[2] = p[2] * k, q[3] = p[3];
    }
}

// premultiplied_ filtered horizontally into line_ (not yet normalised), from the samples first,
// first + step, ... only, with the kept weights.
void Lanczos3Scaler::filterPremultiplied(int first, int step) {
    for (int x = 0; x < dstWidth_; ++x) {
        const int lo = horizontal_.lo[size_t(x)], hi = horizontal_.hi[size_t(x)];
        float acc[4] = {0, 0, 0, 0};
        for (int j = firstAtOrAfter(lo, first, step); j < hi; j += step) {
            const float w = kept_[keptAt_[size_t(x)] + size_t(j - lo)];
            const float* q = &premultiplied_[size_t(j) * 4];
            for (size_t c = 0; c < 4; ++c)
                acc[c] += w * q[c];
        }
        std::copy(acc, acc + 4, &line_[size_t(x) * 4]);
    }
}

// One source row filtered horizontally into line_: premultiplied once when the weights are kept,
// else weighing each pixel as it is read (a row too wide for the weights to be kept).
void Lanczos3Scaler::filterRow(const uint8_t* rgba, int first, int step) {
    if (!kept_.empty()) {
        premultiply(rgba, first, step);
        return filterPremultiplied(first, step);
    }
    for (int x = 0; x < dstWidth_; ++x) {
        float acc[4] = {0, 0, 0, 0};
        for (int j = firstAtOrAfter(horizontal_.lo[size_t(x)], first, step); j < horizontal_.hi[size_t(x)];
             j += step) {
            const uint8_t* p = rgba + size_t(j) * 4;
            const float alpha = horizontal_.weight(x, j) * p[3];
            const float k = alpha * (1.0f / 255.0f);
            acc[0] += k * p[0], acc[1] += k * p[1], acc[2] += k * p[2], acc[3] += alpha;
        }
        std::copy(acc, acc + 4, &line_[size_t(x) * 4]);
    }
}

Image Lanczos3Scaler::Finish() {
    for (const auto& [y, row] : boxRows_)
        emitBoxRow(y, row);
    boxRows_.clear();
    Image image{dstWidth_, dstHeight_, std::vector<uint8_t>(sums_.size())};
    const std::vector<float> across = horizontal_.norms(), down = vertical_.norms();
    for (size_t i = 0; i < sums_.size(); i += 4) {
        const float norm = across[(i / 4) % size_t(dstWidth_)] * down[i / 4 / size_t(dstWidth_)];
        const float a = sums_[i + 3] * norm;
        const uint8_t alpha = toByte(a);
        if (alpha == 0) continue;  // already transparent black
        const float unweight = norm * 255.0f / std::max(a, 1e-3f);
        image.Pixels[i] = toByte(sums_[i] * unweight);
        image.Pixels[i + 1] = toByte(sums_[i + 1] * unweight);
        image.Pixels[i + 2] = toByte(sums_[i + 2] * unweight);
        image.Pixels[i + 3] = alpha;
    }
    return image;
}

Image ResizeLanczos3(const Image& source, int width, int height, Lanczos3Scaler::Reduction reduction) {
    const bool valid = source.Width > 0 && source.Height > 0 &&
                       source.Pixels.size() == size_t(source.Width) * size_t(source.Height) * 4;
    if (!valid) return MakeImage(std::max(width, 1), std::max(height, 1), 0, 0, 0, 0);
    Lanczos3Scaler scaler(source.Width, source.Height, width, height, reduction);
    const size_t stride = size_t(source.Width) * 4;
    for (int y = 0; y < source.Height; ++y)
        scaler.AddRow(&source.Pixels[size_t(y) * stride]);
    return scaler.Finish();
}

}  // namespace utils
