if(TARGET fauxprint-panel-window)
  fauxprint_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp windowfixture.h
    LIBRARIES fauxprint-panel-window)
  fauxprint_add_test(tst_windowfollow SOURCES tst_windowfollow.cpp windowfixture.h
    LIBRARIES fauxprint-panel-window)
  # The window beside a running simulator.
  fauxprint_add_test(tst_windowsim SOURCES tst_windowsim.cpp simscenario.h ctlrun.h segmentdir.h
    LIBRARIES fauxprint-panel-window TIMEOUT 300)
  target_compile_definitions(tst_windowsim PRIVATE
    FAUXPRINT_CTL="$<TARGET_FILE:fauxprint-ctl>"
    CTL_SIMHOST="$<TARGET_FILE:tst_ctl_simhost>"
    EXAMPLE_PRINTERS="${PROJECT_SOURCE_DIR}/examples/printers.xml")
  add_dependencies(tst_windowsim fauxprint-ctl tst_ctl_simhost)
endif()
