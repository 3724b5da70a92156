# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# Run by cpack before it makes packages: a package is installed by many
# deployments, so it never carries the deployment key of the tree it was built in.
if(NOT CPACK_TALVEN_NO_DEPLOYMENT_KEY)
    message(FATAL_ERROR
        "This build carries a deployment key, which every installation of its packages would share "
        "and anyone could read from libtalven.so: configure the packages' build with "
        "-DTALVEN_NO_DEPLOYMENT_KEY=ON")
endif()
