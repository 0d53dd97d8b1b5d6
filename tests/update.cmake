# The update cycle, its documents and the direct information query.
fauxprint_add_test(tst_documents
  SOURCES tst_documents.cpp ${PROJECT_SOURCE_DIR}/library/documents.cpp
  LIBRARIES fauxprint-table)
