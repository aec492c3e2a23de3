#include "render_test_support.h"

#include <gtest/gtest.h>

namespace rendertest {

QImage RenderOne(const std::string& zpl, int dpmm) {
    zplrender::RenderOptions options;
    options.dpmm = dpmm;
    const zplrender::RenderResult result = zplrender::RenderZpl(zpl, options);
    EXPECT_EQ(result.labels.size(), 1u) << zpl;
    for (const zplrender::RenderWarning& w : result.warnings)
        ADD_FAILURE() << "unexpected warning " << zplrender::FormatWarning(w) << " for " << zpl;
    return result.labels.empty() ? QImage() : result.labels.front().image;
}

QRect InkBounds(const QImage& image, QRect area) {
    if (area.isNull())
        area = image.rect();
    area = area.intersected(image.rect());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Black(image, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (left == INT_MAX)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace rendertest
