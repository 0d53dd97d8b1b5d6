if(TARGET fauxprint-panel-window)
  fauxprint_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp windowfixture.h
    LIBRARIES fauxprint-panel-window)
  fauxprint_add_test(tst_windowfollow SOURCES tst_windowfollow.cpp windowfixture.h
    LIBRARIES fauxprint-panel-window)
  # The window beside a running simulator.
  fauxprint_add_test(tst_windowsim SOURCES tst_windowsim.cpp simscenario.h ctlrun.h segmentdir.h
    LIBRARIES fauxprint-panel-window TIMEOUT 300)
  fauxprint_use_simhost(tst_windowsim)
endif()
