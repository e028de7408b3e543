// utility/main_frame.cpp
#include "utility/main_frame.h"

#include "utility/icons.h"
#include "utility/utility_names.h"

namespace vlzt {

// Sets only the name, title and icon; no central widget or menu is added here.
CMainFrame::CMainFrame() {
  setObjectName("CMainFrame");
  setWindowTitle(kApplicationTitle);
  setWindowIcon(ApplicationIcon());
}

}  // namespace vlzt
