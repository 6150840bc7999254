// Separable Lanczos3 resampling: one horizontal pass per source row as it arrives, one vertical pass
// at the end. Colours are carried premultiplied by alpha and divided back out at the end.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/utils/imaging/image.h"

namespace utils {
namespace {

constexpr double kRadius = 3.0;

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= kRadius) return 0.0;
    const double px = std::numbers::pi * x;
    return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// Weights for mapping `src` samples onto `dst`. When shrinking, the kernel is stretched by the
// reduction factor so that every source sample contributes (no aliasing from skipped pixels).
Lanczos3Scaler::Axis makeAxis(int src, int dst) {
    const double scale = double(src) / dst;
    const double stretch = std::max(1.0, scale);
    const double support = kRadius * stretch;
    Lanczos3Scaler::Axis axis;
    axis.taps = int(std::ceil(2 * support)) + 2;
    axis.start.resize(size_t(dst));
    axis.count.resize(size_t(dst));
    axis.weights.assign(size_t(dst) * size_t(axis.taps), 0.0f);
    for (int i = 0; i < dst; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(center - support)));
        const int hi = std::min({src, int(std::ceil(center + support)), lo + axis.taps});
        float* w = &axis.weights[size_t(i) * size_t(axis.taps)];
        double sum = 0;
        for (int j = lo; j < hi; ++j) {
            const double v = lanczos3((j + 0.5 - center) / stretch);
            w[j - lo] = float(v);
            sum += v;
        }
        if (sum != 0) {
            for (int j = lo; j < hi; ++j)
                w[j - lo] = float(w[j - lo] / sum);
        }
        axis.start[size_t(i)] = lo;
        axis.count[size_t(i)] = std::max(0, hi - lo);
    }
    return axis;
}

uint8_t toByte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Lanczos3Scaler::Lanczos3Scaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcWidth_(std::max(srcWidth, 1)),
      srcHeight_(std::max(srcHeight, 1)),
      dstWidth_(std::max(dstWidth, 1)),
      dstHeight_(std::max(dstHeight, 1)),
      horizontal_(makeAxis(srcWidth_, dstWidth_)),
      vertical_(makeAxis(srcHeight_, dstHeight_)),
      premultiplied_(size_t(srcWidth_) * 4),
      rows_(size_t(srcHeight_) * size_t(dstWidth_) * 4, 0.0f) {}

void Lanczos3Scaler::AddRow(const uint8_t* rgba) {
    if (rowsAdded_ >= srcHeight_) return;
    for (size_t i = 0; i < premultiplied_.size(); i += 4) {
        const float a = rgba[i + 3];
        const float k = a / 255.0f;
        premultiplied_[i] = rgba[i] * k;
        premultiplied_[i + 1] = rgba[i + 1] * k;
        premultiplied_[i + 2] = rgba[i + 2] * k;
        premultiplied_[i + 3] = a;
    }
    float* out = &rows_[size_t(rowsAdded_) * size_t(dstWidth_) * 4];
    for (int x = 0; x < dstWidth_; ++x) {
        const float* w = &horizontal_.weights[size_t(x) * size_t(horizontal_.taps)];
        const float* in = &premultiplied_[size_t(horizontal_.start[size_t(x)]) * 4];
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0, n = horizontal_.count[size_t(x)]; k < n; ++k, in += 4) {
            acc[0] += w[k] * in[0];
            acc[1] += w[k] * in[1];
            acc[2] += w[k] * in[2];
            acc[3] += w[k] * in[3];
        }
        std::copy(acc, acc + 4, out + size_t(x) * 4);
    }
    ++rowsAdded_;
}

Image Lanczos3Scaler::Finish() const {
    Image image{dstWidth_, dstHeight_, std::vector<uint8_t>(size_t(dstWidth_) * size_t(dstHeight_) * 4)};
    const size_t stride = size_t(dstWidth_) * 4;
    std::vector<float> line(stride);
    for (int y = 0; y < dstHeight_; ++y) {
        std::fill(line.begin(), line.end(), 0.0f);
        const float* w = &vertical_.weights[size_t(y) * size_t(vertical_.taps)];
        const int first = vertical_.start[size_t(y)];
        for (int k = 0, n = vertical_.count[size_t(y)]; k < n; ++k) {
            const float* in = &rows_[size_t(first + k) * stride];
            for (size_t i = 0; i < stride; ++i)
                line[i] += w[k] * in[i];
        }
        uint8_t* out = &image.Pixels[size_t(y) * stride];
        for (size_t i = 0; i < stride; i += 4) {
            const uint8_t alpha = toByte(line[i + 3]);
            if (alpha == 0) continue;  // already transparent black
            const float unweight = 255.0f / std::max(line[i + 3], 1e-3f);
            out[i] = toByte(line[i] * unweight);
            out[i + 1] = toByte(line[i + 1] * unweight);
            out[i + 2] = toByte(line[i + 2] * unweight);
            out[i + 3] = alpha;
        }
    }
    return image;
}

Image ResizeLanczos3(const Image& source, int width, int height) {
    const bool valid = source.Width > 0 && source.Height > 0 &&
                       source.Pixels.size() == size_t(source.Width) * size_t(source.Height) * 4;
    if (!valid) return MakeImage(std::max(width, 1), std::max(height, 1), 0, 0, 0, 0);
    Lanczos3Scaler scaler(source.Width, source.Height, width, height);
    const size_t stride = size_t(source.Width) * 4;
    for (int y = 0; y < source.Height; ++y)
        scaler.AddRow(&source.Pixels[size_t(y) * stride]);
    return scaler.Finish();
}

}  // namespace utils
