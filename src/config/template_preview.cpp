#include "template_preview.h"

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "label_renderer.h"
#include "template_lint.h"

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
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("previewImage"));
    m_image->setAlignment(Qt::AlignCenter);
    m_image->setMinimumSize(80, 80);
    m_image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_image->setStyleSheet(QStringLiteral("background: #e0e0e0"));
    m_messages = new QListWidget(this);
    m_messages->setObjectName(QStringLiteral("previewMessages"));
    m_messages->setWordWrap(true);
    connect(m_messages, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { m_go(item->data(kPositionRole).toLongLong()); });
    connect(m_messages, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { m_go(item->data(kPositionRole).toLongLong()); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_title);
    layout->addWidget(m_image, 3);
    layout->addWidget(m_messages, 1);
}

void TemplatePreview::Schedule() {
    m_pause.start();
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
        m_title->setText(shown->title.empty() ? tr("Template %1").arg(shown->number)
                                              : tr("Template %1: %2")
                                                    .arg(shown->number)
                                                    .arg(QString::fromUtf8(shown->title.c_str())));
        const std::string_view body = report.Body(*shown);
        const zplrender::RenderResult r = zplrender::RenderZpl(body);
        if (!r.labels.empty())
            m_label = r.labels.front().image;
        for (const zplrender::RenderWarning& w : r.warnings) {
            const size_t position = report.RawOffset(shown->bodyStart + w.offset);
            add(tr("line %1: %2")
                    .arg(LineOf(text, position))
                    .arg(QString::fromUtf8(
                        ((w.command.empty() ? "" : w.command + ": ") + w.message).c_str())),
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
        add(tr("line %1: %2: %3")
                .arg(d.line)
                .arg(d.severity == host::Severity::Error ? tr("error") : tr("warning"))
                .arg(QString::fromUtf8(d.message.c_str())),
            d.offset);
    }
    ShowScaled();
}

void TemplatePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ShowScaled();
}

void TemplatePreview::ShowScaled() {
    if (m_label.isNull()) {
        m_image->setPixmap(QPixmap());
        return;
    }
    m_image->setPixmap(QPixmap::fromImage(
        m_label.scaled(m_image->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
