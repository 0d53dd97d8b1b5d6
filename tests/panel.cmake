if(TARGET fauxprint-panel-window)
  fauxprint_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp windowfixture.h
    LIBRARIES fauxprint-panel-window)
  fauxprint_add_test(tst_windowfollow SOURCES tst_windowfollow.cpp windowfixture.h
    LIBRARIES fauxprint-panel-window)
endif()
