// Pixel editor costs, each beside the baseline it is judged against:
// - painting the visible 1280 × 800 part of a 128 × 128, 8-layer frame at
//   zoom 16, against drawing the same region of one pre-composited image
//   scaled without filtering;
// - one pencil step (the local preview of one more set_pixels, with the
//   re-render it triggers) on the largest document, against copying the
//   document's cel memory;
// - the heap the editor holds for the largest document, as a multiple of its
//   cel bytes (reported as counters).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QPainter>

#include "pixel/editor/pixel_canvas.h"
#include "pixel/editor/pixel_editor.h"
#include "pixel/pixel_composite.h"

using namespace talvenor;

namespace {

constexpr int kSide = 128;
const QRect kVisible(384, 512, 1280, 800);

// 128 × 128, 8 layers, `frames` frames (16 reaches the cell budget), 256
// colours; every layer covers part of the frame so compositing has work.
std::shared_ptr<const PixelDocument> largest(int frames = 16) {
    PixelDocument doc;
    doc.width = doc.height = kSide;
    doc.palette.push_back("#00000000");
    for (int i = 1; i < 256; ++i) {
        char text[10];
        std::snprintf(text, sizeof text, "#%02x%02x%02xff", i, (i * 7) % 256, (i * 13) % 256);
        doc.palette.push_back(text);
    }
    for (int l = 0; l < 8; ++l) doc.layers.push_back({"l" + std::to_string(l), "Layer", true});
    for (int f = 0; f < frames; ++f) {
        PixelFrame frame{"f" + std::to_string(f), 100, {}, std::nullopt};
        for (int l = 0; l < 8; ++l) {
            PixelCel cel(kSide * kSide, 0);
            for (int p = 0; p < kSide * kSide; ++p)
                if ((p + l * 5) % (l + 2) == 0)
                    cel[p] = static_cast<std::uint8_t>(1 + (p + l) % 255);
            frame.cels.push_back(std::move(cel));
        }
        doc.frames.push_back(std::move(frame));
    }
    return std::make_shared<const PixelDocument>(std::move(doc));
}

Json context() {
    return Json{{"sid", "s"}, {"doc", "d"}, {"base_rev", 1}};
}

std::size_t cel_bytes(const PixelDocument& doc) {
    std::size_t n = 0;
    for (const auto& f : doc.frames)
        for (const auto& c : f.cels) n += c.size();
    return n;
}

void BM_CanvasPaintVisible(benchmark::State& state) {
    PixelCanvas canvas;
    canvas.set_grid(state.range(0) != 0);
    canvas.set_image(composite_image(*largest(1), "f0"));
    canvas.set_zoom(16);
    QImage target(kVisible.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // An opaque widget gets no background fill on screen, so none here either.
        canvas.render(&target, QPoint(), QRegion(kVisible), QWidget::RenderFlags());
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_CanvasPaintVisible)->ArgName("grid")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ScaledImageVisible(benchmark::State& state) {
    const QImage frame =
        composite_image(*largest(1), "f0").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage target(kVisible.size(), QImage::Format_ARGB32_Premultiplied);
    const int z = 16;
    const QRect cells(kVisible.left() / z, kVisible.top() / z, kVisible.width() / z,
                      kVisible.height() / z);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(QPoint(0, 0), kVisible.size()), frame, cells);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ScaledImageVisible)->Unit(benchmark::kMicrosecond);

void BM_PencilStep(benchmark::State& state) {
    PixelEditor editor;
    editor.set_pixel_state(largest(), context(), true, QStringLiteral("k"));
    int step = 0;
    for (auto _ : state) {
        if (step % PixelEditor::kMaxOperations == 0) {
            state.PauseTiming();
            editor.discard_draft(true);
            state.ResumeTiming();
        }
        const int x = step % kSide, y = (step / kSide) % kSide;
        ++step;
        const bool ok =
            editor._append(Json{{"op", "set_pixels"},
                                {"frame_id", "f0"},
                                {"layer_id", "l7"},
                                {"pixels", Json::array({Json{{"x", x}, {"y", y}, {"index", 3}}})}});
        if (!ok) state.SkipWithError("the step was refused");
    }
}
BENCHMARK(BM_PencilStep)->Unit(benchmark::kMicrosecond);

void BM_CopyCelMemory(benchmark::State& state) {
    const auto doc = largest();
    for (auto _ : state) {
        std::vector<PixelFrame> copy = doc->frames;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["cel_bytes"] = static_cast<double>(cel_bytes(*doc));
}
BENCHMARK(BM_CopyCelMemory)->Unit(benchmark::kMicrosecond);

std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// The heap an editor holds once it shows the largest document and carries a
// one-stroke draft, against the same editor holding a one-frame 1 × 1
// document with the same palette: the difference is what the document costs.
void BM_EditorMemory(benchmark::State& state) {
    const auto big = largest();
    PixelDocument tiny;
    tiny.width = tiny.height = 1;
    tiny.palette = big->palette;
    tiny.layers = big->layers;
    PixelFrame one{"f0", 100, std::vector<PixelCel>(8, PixelCel(1, 0)), std::nullopt};
    tiny.frames.push_back(one);
    const auto small = std::make_shared<const PixelDocument>(std::move(tiny));
    const Json stroke{{"op", "set_pixels"},
                      {"frame_id", "f0"},
                      {"layer_id", "l0"},
                      {"pixels", Json::array({Json{{"x", 0}, {"y", 0}, {"index", 3}}})}};
    double held = 0, widgets = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        {
            PixelEditor editor;
            editor.set_pixel_state(small, context(), true, QStringLiteral("k"));
            editor._append(stroke);
            widgets = static_cast<double>(heap_in_use() - before);
        }
        const std::size_t base = heap_in_use();
        PixelEditor editor;
        editor.set_pixel_state(big, context(), true, QStringLiteral("k"));
        editor._append(stroke);
        held = static_cast<double>(heap_in_use() - base);
    }
    const double cels = static_cast<double>(cel_bytes(*big));
    state.counters["cel_bytes"] = cels;
    state.counters["editor_bytes"] = held;
    state.counters["document_share_x_cels"] = (held - widgets) / cels;
}
BENCHMARK(BM_EditorMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
