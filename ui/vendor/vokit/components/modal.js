export const Modal = {};
