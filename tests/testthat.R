library(testthat)
library(zavok)

test_check("zavok")
