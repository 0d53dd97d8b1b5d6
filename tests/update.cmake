# The update cycle, its documents and the direct information query.
fauxprint_add_test(tst_documents
  SOURCES tst_documents.cpp ${PROJECT_SOURCE_DIR}/library/service/documents.cpp
    ${PROJECT_SOURCE_DIR}/library/harness/hostenvironment.cpp
  LIBRARIES fauxprint-table)
target_include_directories(tst_documents PRIVATE ${PROJECT_SOURCE_DIR}/library/service
  ${PROJECT_SOURCE_DIR}/library/harness)

# Cycles driven one at a time over a segment that the test fills itself.
fauxprint_add_test(tst_update SOURCES tst_update.cpp recordfixture.h LIBRARIES fauxprint-core)

# One client session through the exported functions and the real thread, in
# a process of its own (library state is one-shot) and a SegmentDir.
fauxprint_add_test(tst_updatethread SOURCES tst_updatethread.cpp LIBRARIES fauxprint TIMEOUT 90
  SEGMENTDIR)
