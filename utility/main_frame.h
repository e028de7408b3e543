// utility/main_frame.h
// CMainFrame: the utility's main window, an empty container shown minimized under the
// application title while the sheet is open; closing it ends the program.
#pragma once
#include <QMainWindow>

namespace vlzt {

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  CMainFrame();
};

}  // namespace vlzt
