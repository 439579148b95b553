# Run by CPack on its staging tree before it packs it: the directories the
# install created carry the packager's umask (CMake's mkdir honours it), and a
# package needs them 755 whatever that umask is.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY}
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
