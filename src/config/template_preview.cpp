#include "template_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "label_renderer.h"
#include "template_lint.h"
#include "text_basics.h" // FindInvalidUtf8, FromCp1252

namespace {

constexpr int kPositionRole = Qt::UserRole;

// 1-based line of a byte offset, counted by line feeds as the template check counts them.
int LineOf(const std::string& text, size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

} // namespace

TemplatePreview::TemplatePreview(QWidget* parent, TextSource text, CursorSource cursor, GoTo go)
    : QWidget(parent), m_text(std::move(text)), m_cursor(std::move(cursor)), m_go(std::move(go)) {
    setObjectName(QStringLiteral("templatePreview"));
    m_pause.setObjectName(QStringLiteral("previewPause"));
    m_pause.setSingleShot(true);
    m_pause.setInterval(kPauseMs);
    connect(&m_pause, &QTimer::timeout, this, &TemplatePreview::Redraw);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("previewTitle"));
    m_image = new QLabel;
    m_image->setObjectName(QStringLiteral("previewImage"));
    m_image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("previewScroll"));
    m_scroll->setWidget(m_image);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setMinimumSize(80, 80);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #e0e0e0 }"));
    m_scroll->viewport()->installEventFilter(this);

    const auto button = [this](const char* name, const QString& label, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(label);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    QToolButton* fit = button("previewFit", tr("Fit"), tr("Fit the label to the pane's width"));
    QToolButton* actual = button("previewActualSize", tr("1:1"),
                                 tr("One screen pixel for each of the printer's dots"));
    QToolButton* in = button("previewZoomIn", tr("+"), tr("Zoom in (Ctrl+wheel)"));
    QToolButton* out = button("previewZoomOut", tr("\u2212"), tr("Zoom out (Ctrl+wheel)"));
    connect(fit, &QToolButton::clicked, this, &TemplatePreview::FitWidth);
    connect(actual, &QToolButton::clicked, this, &TemplatePreview::ActualSize);
    connect(in, &QToolButton::clicked, this, [this] { ZoomBy(kZoomStep); });
    connect(out, &QToolButton::clicked, this, [this] { ZoomBy(1 / kZoomStep); });
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(m_title, 1);
    for (QToolButton* b : {fit, actual, out, in})
        bar->addWidget(b);
    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("previewMessages"));
    m_messages->setWordWrap(true);
    connect(m_messages, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { m_go(item->data(kPositionRole).toLongLong()); });
    connect(m_messages, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { m_go(item->data(kPositionRole).toLongLong()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 3);
    layout->addWidget(m_messages, 1);
}

void TemplatePreview::Schedule() {
    m_pause.start();
}

QString TemplatePreview::Title() const {
    return m_title->text();
}

QString TemplatePreview::FromText(const std::string& bytes) const {
    if (!m_windows1252)
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    // As the editor reads a text that is not UTF-8.
    for (unsigned char b : bytes)
        out += QChar(static_cast<char16_t>(host::FromCp1252(b)));
    return out;
}

QStringList TemplatePreview::Messages() const {
    QStringList out;
    for (int i = 0; i < m_messages->count(); ++i)
        out << m_messages->item(i)->text();
    return out;
}

void TemplatePreview::Redraw() {
    m_pause.stop();
    ++m_redraws;
    const std::string text = m_text();
    const size_t cursor = static_cast<size_t>(std::max(0L, m_cursor()));
    const host::LintReport report = host::LintTemplates(text);
    // The editor shows a text that is not UTF-8 in Windows-1252 and stores it so: its 8-bit
    // bytes are no fault here.
    const size_t notUtf8 = host::FindInvalidUtf8(text);
    m_windows1252 = notUtf8 != std::string::npos;

    // The template whose span, "[BEGIN]" to the end of its "[END]", holds the cursor.
    const host::TemplateInfo* shown = nullptr;
    size_t spanEnd = 0;
    for (const host::TemplateInfo& t : report.templates) {
        if (!t.notFound.empty())
            continue;
        const size_t end = report.RawOffset(t.bodyStart + t.bodyLength) + 5;
        if (cursor >= t.offset && cursor <= end) {
            shown = &t;
            spanEnd = end;
        }
    }
    m_messages->clear();
    const auto add = [&](const QString& message, size_t position) {
        auto* item = new QListWidgetItem(message, m_messages);
        item->setData(kPositionRole, static_cast<qlonglong>(position));
        item->setToolTip(tr("Click to go to line %1").arg(LineOf(text, position)));
    };
    m_label = QImage();
    m_template = shown ? static_cast<int>(shown->number) : -1;
    if (shown) {
        m_title->setText(
            shown->title.empty()
                ? tr("Template %1").arg(shown->number)
                : tr("Template %1: %2").arg(shown->number).arg(FromText(shown->title)));
        const std::string_view body = report.Body(*shown);
        const zplrender::RenderResult r = zplrender::RenderZpl(body);
        if (!r.labels.empty())
            m_label = r.labels.front().image;
        for (const zplrender::RenderWarning& w : r.warnings) {
            const size_t position = report.RawOffset(shown->bodyStart + w.offset);
            add(tr("line %1: %2")
                    .arg(LineOf(text, position))
                    .arg(FromText((w.command.empty() ? "" : w.command + ": ") + w.message)),
                position);
        }
    } else {
        m_title->setText(tr("No template under the cursor"));
    }
    // The check's findings for the whole text's errors and this template's warnings.
    for (const host::Diagnostic& d : report.diagnostics) {
        const bool here = shown && d.offset >= shown->offset && d.offset <= spanEnd;
        if (d.severity != host::Severity::Error && !here)
            continue;
        if (m_windows1252 && d.severity == host::Severity::Error && d.offset == notUtf8 &&
            d.message.find("is not UTF-8") != std::string::npos)
            continue;
        add(tr("line %1: %2: %3")
                .arg(d.line)
                .arg(d.severity == host::Severity::Error ? tr("error") : tr("warning"))
                .arg(FromText(d.message)),
            d.offset);
    }
    ShowScaled();
}

void TemplatePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ShowScaled();
}

void TemplatePreview::FitWidth() {
    m_fit = true;
    ShowScaled();
}

void TemplatePreview::ActualSize() {
    m_fit = false;
    m_scale = 1;
    ShowScaled();
}

double TemplatePreview::MaxScale() const {
    if (m_label.isNull())
        return kMaxScale;
    const double pixels = static_cast<double>(m_label.width()) * m_label.height();
    return std::max(kMinScale, std::min(kMaxScale, std::sqrt(kMaxShownPixels / pixels)));
}

void TemplatePreview::ZoomBy(double factor) {
    m_fit = false;
    m_scale = std::clamp(m_scale * factor, kMinScale, MaxScale());
    ShowScaled();
}

bool TemplatePreview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int steps = wheel->angleDelta().y();
            if (steps != 0)
                ZoomBy(steps > 0 ? kZoomStep : 1 / kZoomStep);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TemplatePreview::ShowScaled() {
    if (m_label.isNull()) {
        m_image->setPixmap(QPixmap());
        m_image->resize(0, 0);
        return;
    }
    if (m_fit) {
        // The width inside the frame, less a vertical scroll bar should a tall label need one.
        // (Inside the frame the scroll bars stand too: the width does not depend on whether
        // one is shown now.)
        int width = m_scroll->contentsRect().width();
        const double tall = static_cast<double>(m_label.height()) * width / m_label.width();
        if (tall > m_scroll->contentsRect().height())
            width -= m_scroll->verticalScrollBar()->sizeHint().width();
        m_scale = static_cast<double>(std::max(1, width)) / m_label.width();
    }
    // A label drawn anew may be larger than the one the zoom was chosen for.
    m_scale = std::clamp(m_scale, kMinScale, MaxScale());
    const QSize size(std::max(1, static_cast<int>(std::lround(m_label.width() * m_scale))),
                     std::max(1, static_cast<int>(std::lround(m_label.height() * m_scale))));
    // Below one pixel a dot, smoothing keeps thin lines and small text readable; above, each dot
    // stays a sharp square.
    m_image->setPixmap(QPixmap::fromImage(
        m_label.scaled(size, Qt::IgnoreAspectRatio,
                       m_scale < 1 ? Qt::SmoothTransformation : Qt::FastTransformation)));
    m_image->resize(size);
}
