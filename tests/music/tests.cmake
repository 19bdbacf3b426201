talvenor_test(test_music_contract LABEL unit SOURCES music/test_music_contract.cpp LIBS talvenor_model)
talvenor_test(test_music_operations LABEL unit SOURCES music/test_music_operations.cpp LIBS talvenor_model)
talvenor_test(test_music_files LABEL unit SOURCES music/test_music_files.cpp LIBS talvenor_store)
talvenor_test(test_music_bars LABEL unit SOURCES music/test_music_bars.cpp LIBS talvenor_model)
