# Windows release: version resources, manifests and the zip package.
