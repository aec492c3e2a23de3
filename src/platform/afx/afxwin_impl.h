// Inside the window part: what its source files share over Qt. Not installed with the layer.
#pragma once

#include <QFont>
#include <QObject>
#include <QRect>
#include <QWidget>

#include "afxwin.h"

// A window handle is the QWidget itself.
inline QWidget* AfxWidget(HWND hWnd) {
    return static_cast<QWidget*>(hWnd);
}
inline HWND AfxHandle(QWidget* widget) {
    return widget;
}

// True when a QApplication (not only a QCoreApplication) exists, so widgets can be made.
bool AfxHasApplication();

// The window procedure of a window class: a control widget that handles messages implements
// it. Messages sent to other widgets get the default handling (window text as the title).
class AfxWindowProc {
  public:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

  protected:
    ~AfxWindowProc() = default;
};

LRESULT AfxSendMessage(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam);
std::string AfxGetWindowText(QWidget* widget);
void AfxSetWindowText(QWidget* widget, const char* text);

// Window classes, by name without regard to (ASCII) case. A factory makes the widget of the
// class with its class-specific styles applied; AfxCreateControl applies the common ones
// (WS_VISIBLE, WS_DISABLED, WS_TABSTOP), geometry, id and text.
using AfxControlFactory = QWidget* (*)(QWidget* parent, DWORD style);
void AfxRegisterWindowClass(const char* name, AfxControlFactory factory);
// Null when the class is not registered.
QWidget* AfxCreateControl(const char* windowClass, QWidget* parent, UINT id, const QRect& rect,
                          DWORD style, const char* text);

// Lives as a child of the widget a CWnd is bound to: when the widget goes, the CWnd learns it.
// It also passes the widget's size changes on to the CWnd (OnSize).
class CWndLink : public QObject {
  public:
    CWndLink(QWidget* widget, CWnd* wnd);
    ~CWndLink() override;
    CWnd* m_pWnd;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The font a template's dialog uses, and its dialog units in pixels.
QFont AfxDialogFont(const AfxDialogTemplate* pTemplate);
QRect AfxMapDialogUnits(const QFont& font, int x, int y, int cx, int cy);
