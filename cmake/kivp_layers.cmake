# The persistence framework's folders, each built as an object library of its own whose
# include path holds only what its layer may see, so that an include pointing up a layer
# fails to compile. Layers, bottom to top (folders of one layer may see each other's
# public headers), numbered as in docs/architecture.md:
#   0 runtime                the object runtime (kiv_runtime, CMakeLists.txt), below them all
#   1 framework, timers      errors, system services, settings, the file system
#   2 objects, collections,  persistent ids and objects, IO groups, the name space, the
#     media, codecs          media and the encoder/decoders
#   3 groups                 group managers and their files
#   4 storage, postgres,     the storage manager; the PostgreSQL group manager (built only
#     rados                  with KIVP_WITH_POSTGRES); the RADOS group manager (built only
#                            with KIVP_WITH_RADOS)
#   5 entry                  the module entry, which makes every class and the managers
#   6 face                   the C++ face over the classic interface (kivp/store.hpp)
# A folder sees the public headers (include/kivp/) of its layer and the layers below, the
# object runtime's (include/kiv/), its own private headers and those of the folders of
# lower layers. Each public header is owned by the folder listed with it below: a new one
# must be added there.
#
# A back end (postgres, rados) is a library of its own beside the core library libkivp,
# which must not depend on it: no other folder sees a back end's headers, and its objects
# go into libkivp_<back end> (cmake/back_end.cmake) rather than into libkivp.

set(KIVP_FOLDER_LAYER_framework 1)
set(KIVP_FOLDER_HEADERS_framework errors.h system_services.h framework_entry.h operation_link.h
    thread_annotations.h)
set(KIVP_FOLDER_LAYER_timers 1)
set(KIVP_FOLDER_HEADERS_timers timers.h)
set(KIVP_FOLDER_LAYER_objects 2)
set(KIVP_FOLDER_HEADERS_objects persistent_id.h persistent_object.h m_persistent_object.h
    id_assigner.h id_assigner_abstract.h record_digest.h)
set(KIVP_FOLDER_LAYER_collections 2)
set(KIVP_FOLDER_HEADERS_collections keyed_set.h dict_key_char_pjw.h io_group.h
    name_space_mgr.h object_set.h)
set(KIVP_FOLDER_LAYER_media 2)
set(KIVP_FOLDER_HEADERS_media media_interface_abstract.h file_media_abstract.h
    text_file_media.h binary_file_media.h)
set(KIVP_FOLDER_LAYER_codecs 2)
set(KIVP_FOLDER_HEADERS_codecs encoder_decoder_abstract.h attr_encoder_decoder.h
    persistent_class.h)
set(KIVP_FOLDER_LAYER_groups 3)
set(KIVP_FOLDER_HEADERS_groups io_group_mgr_abstract.h ascii_group_mgr.h binary_group_mgr.h)
set(KIVP_FOLDER_LAYER_storage 4)
set(KIVP_FOLDER_HEADERS_storage storage_manager.h)
set(KIVP_FOLDER_LAYER_postgres 4)
set(KIVP_FOLDER_HEADERS_postgres postgres_group_mgr.h postgres_group_copy.h postgres_id_assigner.h)
set(KIVP_FOLDER_LAYER_rados 4)
set(KIVP_FOLDER_HEADERS_rados rados_group_mgr.h rados_group_copy.h rados_id_assigner.h)
set(KIVP_FOLDER_LAYER_entry 5)
set(KIVP_FOLDER_HEADERS_entry kivp.h)
set(KIVP_FOLDER_LAYER_face 6)
set(KIVP_FOLDER_HEADERS_face store.hpp face class_description.h)

# Every folder with public headers; those built are KIVP_FOLDERS, the back ends among them
# KIVP_BACK_END_FOLDERS.
set(KIVP_ALL_FOLDERS framework timers objects collections media codecs groups storage postgres
    rados entry face)
set(KIVP_FOLDERS ${KIVP_ALL_FOLDERS})
set(KIVP_BACK_END_FOLDERS postgres rados)
if(NOT KIVP_WITH_POSTGRES)
  list(REMOVE_ITEM KIVP_FOLDERS postgres)
  list(REMOVE_ITEM KIVP_BACK_END_FOLDERS postgres)
endif()
if(NOT KIVP_WITH_RADOS)
  list(REMOVE_ITEM KIVP_FOLDERS rados)
  list(REMOVE_ITEM KIVP_BACK_END_FOLDERS rados)
endif()

# Makes the include tree of folder under ${dir}: links to what it may see.
function(kivp_make_layer_view folder dir)
  set(layer ${KIVP_FOLDER_LAYER_${folder}})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/kivp)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include/kiv ${dir}/kiv SYMBOLIC)
  foreach(other ${KIVP_FOLDERS})
    if(other IN_LIST KIVP_BACK_END_FOLDERS AND NOT other STREQUAL folder)
      continue()
    endif()
    set(otherLayer ${KIVP_FOLDER_LAYER_${other}})
    if(otherLayer LESS_EQUAL layer)
      foreach(header ${KIVP_FOLDER_HEADERS_${other}})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include/kivp/${header} ${dir}/kivp/${header}
             SYMBOLIC)
      endforeach()
    endif()
    if(other STREQUAL folder OR otherLayer LESS layer)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${other} ${dir}/${other} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# Every public header belongs to one folder.
file(GLOB KIVP_PUBLIC_HEADERS RELATIVE ${PROJECT_SOURCE_DIR}/include/kivp
     CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/kivp/*.h)
set(KIVP_OWNED_HEADERS)
foreach(folder ${KIVP_ALL_FOLDERS})
  list(APPEND KIVP_OWNED_HEADERS ${KIVP_FOLDER_HEADERS_${folder}})
endforeach()
foreach(header ${KIVP_PUBLIC_HEADERS})
  if(NOT header IN_LIST KIVP_OWNED_HEADERS)
    message(FATAL_ERROR "include/kivp/${header} belongs to no folder: add it in cmake/kivp_layers.cmake")
  endif()
endforeach()

# One object library per folder: kivp_<folder>_objects. Those of the core library are
# KIVP_FOLDER_LIBRARIES; each back end's is linked into its own library.
set(KIVP_FOLDER_LIBRARIES)
foreach(folder ${KIVP_FOLDERS})
  kivp_collect_sources(sources ${folder})
  set(view ${PROJECT_BINARY_DIR}/layers/${folder})
  kivp_make_layer_view(${folder} ${view})
  add_library(kivp_${folder}_objects OBJECT ${sources})
  target_include_directories(kivp_${folder}_objects PRIVATE ${view}
                             ${PROJECT_BINARY_DIR}/generated/include)
  target_link_libraries(kivp_${folder}_objects PRIVATE Threads::Threads)
  if(NOT folder IN_LIST KIVP_BACK_END_FOLDERS)
    list(APPEND KIVP_FOLDER_LIBRARIES kivp_${folder}_objects)
  endif()
endforeach()
if(KIVP_WITH_POSTGRES)
  target_link_libraries(kivp_postgres_objects PRIVATE ${KIVP_LIBPQ})
endif()
if(KIVP_WITH_RADOS)
  target_link_libraries(kivp_rados_objects PRIVATE ${KIVP_LIBRADOS})
endif()

# Each layer of the core library as a static library of the same objects, linked only
# against the layer below it (and so, in turn, against every lower one): kivp_layer_<n>,
# n from 0 (the object runtime) to the highest layer. A folder's objects that call a
# function or name a class of a higher layer leave a symbol that nothing they are linked
# with defines, so linking them fails; tests/layering/ links each layer that way. The
# shared library is still made of the object libraries directly; these serve the check.
# A back end is checked against the core's layers up to its own, without the others.
set(KIVP_LAYERS)
foreach(folder ${KIVP_FOLDERS})
  if(NOT folder IN_LIST KIVP_BACK_END_FOLDERS)
    list(APPEND KIVP_LAYERS ${KIVP_FOLDER_LAYER_${folder}})
  endif()
endforeach()
list(REMOVE_DUPLICATES KIVP_LAYERS)
list(SORT KIVP_LAYERS COMPARE NATURAL)
add_library(kivp_layer_0 STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:kiv_runtime>)
target_link_libraries(kivp_layer_0 PUBLIC Threads::Threads)
set(below kivp_layer_0)
foreach(layer ${KIVP_LAYERS})
  set(objects)
  foreach(folder ${KIVP_FOLDERS})
    if(KIVP_FOLDER_LAYER_${folder} EQUAL layer AND NOT folder IN_LIST KIVP_BACK_END_FOLDERS)
      list(APPEND objects $<TARGET_OBJECTS:kivp_${folder}_objects>)
    endif()
  endforeach()
  add_library(kivp_layer_${layer} STATIC EXCLUDE_FROM_ALL ${objects})
  target_link_libraries(kivp_layer_${layer} PUBLIC ${below})
  set(KIVP_LAYER_OBJECTS_${layer} ${objects})
  set(KIVP_LAYER_BELOW_${layer} ${below})
  set(below kivp_layer_${layer})
endforeach()
