fauxprint_add_test(tst_fieldtext SOURCES tst_fieldtext.cpp LIBRARIES fauxprint-table)
