// The template editor's preview pane: the template under the editor's cursor drawn as the
// printer would print it (tags shown as their own text), redrawn a moment after the user stops
// typing, with the renderer's warnings and the template check's findings under it; choosing
// one puts the editor's cursor on its place. The label is fitted to the pane's width until the
// user zooms (fit, one screen pixel a dot, in and out, Ctrl and the wheel); a larger label
// scrolls. A text that is not UTF-8 is read as the editor shows it, in Windows-1252.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QListWidget;
class QScrollArea;
class QToolButton;

class TemplatePreview : public QWidget {
  public:
    using TextSource = std::function<std::string()>; // the editor's text: bytes, CR LF
    using CursorSource = std::function<long()>;      // the cursor's byte position in it
    using GoTo = std::function<void(long position)>; // select the byte there and focus

    static constexpr int kPauseMs = 250; // typing pause before a redraw

    TemplatePreview(QWidget* parent, TextSource text, CursorSource cursor, GoTo go);

    // A redraw after the next pause in calls; every call starts the pause again.
    void Schedule();
    // Draws now.
    void Redraw();

    int Redraws() const { return m_redraws; }
    int TemplateShown() const { return m_template; } // its number, -1 for none
    const QImage& Label() const { return m_label; }  // at the printer's dots, null for none
    QStringList Messages() const;
    QString Title() const;

    static constexpr double kZoomStep = 1.25;
    static constexpr double kMinScale = 0.05;
    static constexpr double kMaxScale = 16.0;
    // The zoomed picture is held whole: at most this many screen pixels.
    static constexpr double kMaxShownPixels = 24e6;

    // Screen pixels a dot; while FitsWidth, the one that fills the pane's width.
    double Scale() const { return m_scale; }
    bool FitsWidth() const { return m_fit; }
    void FitWidth();
    void ActualSize();
    void ZoomBy(double factor);
    // The largest zoom for the label shown: kMaxScale, or less for a large label.
    double MaxScale() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowScaled();
    QString FromText(const std::string& bytes) const;

    TextSource m_text;
    CursorSource m_cursor;
    GoTo m_go;
    QTimer m_pause;
    QLabel* m_title;
    QLabel* m_image;
    QScrollArea* m_scroll;
    QListWidget* m_messages;
    QImage m_label;
    double m_scale = 1;
    bool m_fit = true;
    bool m_windows1252 = false; // the editor's text is not UTF-8
    int m_template = -1;
    int m_redraws = 0;
};
