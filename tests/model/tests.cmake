talvenor_test(test_model_rules LABEL unit SOURCES model/test_model_rules.cpp LIBS talvenor_model)
talvenor_test(test_draft LABEL unit SOURCES model/test_draft.cpp LIBS talvenor_model)
talvenor_test(test_units LABEL unit SOURCES model/test_units.cpp LIBS talvenor_model)
