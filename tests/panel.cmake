if(TARGET fauxprint-panel-window)
  fauxprint_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp LIBRARIES fauxprint-panel-window)
endif()
