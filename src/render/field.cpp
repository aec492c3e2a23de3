#include "field.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zplrender {

int Number(const std::string& s, int fallback, int lo, int hi) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i >= s.size())
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(s.c_str() + i, &end, 10);
    if (end == s.c_str() + i)
        return fallback;
    return static_cast<int>(std::clamp<long>(v, lo, hi));
}

double Real(const std::string& s, double fallback) {
    if (s.empty())
        return fallback;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() || !std::isfinite(v) ? fallback : v;
}

char Letter(const std::string& s, char fallback) {
    for (char c : s)
        if (c != ' ')
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return fallback;
}

std::string Param(const std::vector<std::string>& p, size_t i) {
    return i < p.size() ? p[i] : std::string();
}

QPointF Origin(const FieldState& f, const Printer& s) {
    return QPointF(f.x + s.homeX - s.labelShift, f.y + s.homeY + s.labelTop);
}

std::string DataBytes(const FieldState& f) {
    if (f.hexIndicator == 0)
        return f.data;
    std::string out;
    const std::string& d = f.data;
    for (size_t i = 0; i < d.size(); ++i) {
        if (d[i] == f.hexIndicator && i + 2 < d.size() &&
            std::isxdigit(static_cast<unsigned char>(d[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(d[i + 2]))) {
            out += static_cast<char>(std::stoi(d.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += d[i];
        }
    }
    return out;
}

namespace {

double Degrees(char orientation) {
    switch (orientation) {
    case 'R':
        return 90;
    case 'I':
        return 180;
    case 'B':
        return 270;
    default:
        return 0;
    }
}

QTransform LeftJustified(QPointF origin, bool typeset, char orientation, const QRectF& bounds,
                         QPointF anchor) {
    const double angle = Degrees(orientation);
    QTransform t;
    if (typeset) {
        t.translate(origin.x(), origin.y());
        t.rotate(angle);
        t.translate(-anchor.x(), -anchor.y());
        return t;
    }
    const QRectF turned = QTransform().rotate(angle).mapRect(bounds);
    t.translate(origin.x() - turned.left(), origin.y() - turned.top());
    t.rotate(angle);
    return t;
}

} // namespace

QTransform Placement(QPointF origin, bool typeset, bool rightJustified, char orientation,
                     const QRectF& bounds, QPointF anchor) {
    const QTransform left = LeftJustified(origin, typeset, orientation, bounds, anchor);
    return rightJustified ? QTransform::fromTranslate(-bounds.width(), 0) * left : left;
}

} // namespace zplrender
